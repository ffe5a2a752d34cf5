// Facts about local processes, read from /proc.
import fs from "node:fs";

// Alive and not a zombie waiting for its parent (the driver) to collect it.
export function processAlive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}
