import fs from "node:fs";
import path from "node:path";

// Every regular file below `root`, with its path; folders that cannot be read are passed over.
export function filesBelow(root) {
  const files = [];
  const visit = (dir) => {
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) visit(file);
      else if (entry.isFile()) files.push(file);
    }
  };
  visit(root);
  return files;
}

// Every regular file under `root` whose bytes contain `needle`.
export function filesContaining(root, needle) {
  return filesBelow(root).filter((file) => fs.readFileSync(file).includes(needle));
}
