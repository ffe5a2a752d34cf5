// Facts about local processes, read from /proc.
import fs from "node:fs";

// Alive and not a zombie waiting for its parent (the driver) to collect it.
export function processAlive(pid) {
  try {
    return statFields(pid)[0] !== "Z";
  } catch {
    return false;
  }
}

// The fields of /proc/<pid>/stat after the command name (which may hold spaces and parentheses):
// the state first, then the parent, and so on.
function statFields(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
}

// Every process on the machine: its parent and the CPU time it has used so far (user and system,
// in clock ticks of 1/100 s), by pid.
export function processTable() {
  const table = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      const fields = statFields(entry);
      table.set(Number(entry), {
        parent: Number(fields[1]),
        cpuTicks: Number(fields[11]) + Number(fields[12]),
      });
    } catch {
      // ended while being read
    }
  }
  return table;
}

// The pids below `root` in `table`, parents before their children.
export function descendants(table, root) {
  const children = new Map();
  for (const [pid, { parent }] of table) {
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(pid);
  }
  const found = [];
  const queue = [Number(root)];
  while (queue.length) {
    for (const child of children.get(queue.shift()) ?? []) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}
