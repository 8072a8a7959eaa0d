'use strict';
// A system-wide `perf record` for the benchmarks that trace where time goes: CPU samples of every
// process and the kernel's exec events, on the monotonic clock that process.hrtime() reads.
const { spawn, execFileSync } = require('node:child_process');
const path = require('node:path');

const FREQ = 2000;  // samples a second on each CPU: 0.5 ms of CPU a sample

// Starts recording into the folder `work`; answers { stop() → the perf.data path } once the
// events are on.
let recordings = 0;
async function recording(work, kind) {
  const name = `${kind}-${recordings++}`;
  const file = path.join(work, `${name}.data`);
  const ctl = path.join(work, `${name}.ctl`);
  const ack = path.join(work, `${name}.ack`);
  execFileSync('mkfifo', [ctl, ack]);
  const perf = spawn('perf', ['record', '-a', '-k', 'CLOCK_MONOTONIC', '-F', String(FREQ), '-D', '-1',
    '--control', `fifo:${ctl},${ack}`, '-e', 'cpu-clock', '-e', 'sched:sched_process_exec', '-o', file],
  { stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  perf.stderr.on('data', (d) => { err += d; });
  perf.on('error', () => {});
  // A program that cannot be started has no process id, and says so only later.
  if (perf.pid === undefined) throw new Error("perf could not be started (Debian's linux-perf)");
  try {
    execFileSync('sh', ['-c', `echo enable > "$1"; head -c 4 "$2"`, 'sh', ctl, ack], { timeout: 30000 });
  } catch (error) {
    perf.kill('SIGKILL');
    throw new Error(`perf did not start: ${err || error.message}`);
  }
  return {
    stop: async () => {
      perf.kill('SIGINT');
      if (perf.exitCode === null) await new Promise((r) => perf.once('exit', r));
      return file;
    },
  };
}

// The samples and exec events of a recording, each { ns, comm, pid, event, sym, dso }.
function readRecording(file) {
  const text = execFileSync('perf', ['script', '-i', file, '-F', 'comm,pid,time,event,ip,sym,dso', '--ns'],
    { encoding: 'utf8', maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'ignore'] });
  const rows = [];
  for (const line of text.split('\n')) {
    const m = /^\s*(.+?)\s+(\d+)\s+(\d+)\.(\d+):\s+(?:\d+\s+)?(\S+):\s*(.*)$/.exec(line);
    if (!m) continue;
    const ns = BigInt(m[3]) * 1000000000n + BigInt(m[4].padEnd(9, '0'));
    const sample = /^[0-9a-f]+\s+(.*?)\s*\(([^)]*)\)\s*$/.exec(m[6]);
    rows.push({
      ns, comm: m[1], pid: Number(m[2]), event: m[5],
      sym: sample ? sample[1].replace(/\+0x[0-9a-f]+$/, '') : '?', dso: sample ? path.basename(sample[2]) : '?',
    });
  }
  return rows;
}

module.exports = { FREQ, recording, readRecording };
