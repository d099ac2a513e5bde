// The release executable as a process: start-up failure, the interrupt signal, two copies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmod } from 'node:fs/promises';

import {
  Cleanup,
  binaries,
  startX,
  isolatedEnv,
  tempDir,
  spawnProgram,
  waitForWindow,
  runnableCopy,
  countLines,
  sleep,
} from './lib.mjs';

const cleanup = new Cleanup();
let x;
let env;

before(async () => {
  x = await startX(cleanup);
  env = await isolatedEnv(cleanup, x.display);
});

after(() => cleanup.run());

test('an unwritable working directory: no window, one error line, exit 0', async (t) => {
  const scope = Cleanup.forTest(t);
  const cwd = await tempDir(scope);
  await chmod(cwd, 0o555);
  // root writes anywhere, so run as nobody there.
  const asRoot = process.getuid() === 0;
  const binary = asRoot ? await runnableCopy(scope, binaries.release) : binaries.release;
  const wrap = asRoot
    ? ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups', '--']
    : [];
  const prog = spawnProgram(scope, binary, { cwd, env, wrap });
  const { code, signal } = await prog.exited;
  assert.equal(signal, null);
  assert.equal(code, 0);
  const lines = prog.output.stderr.split('\n').filter(Boolean);
  assert.equal(lines.length, 1, prog.output.stderr);
  assert.match(lines[0], /^Error creating UpdaterService: .*update\.log.*Permission denied$/);
});

test('SIGINT: the Ctrl+C line, a clean close, exit 0', async (t) => {
  const scope = Cleanup.forTest(t);
  const cwd = await tempDir(scope);
  const prog = spawnProgram(scope, binaries.release, { cwd, env });
  await waitForWindow(x.display, prog.child.pid);
  prog.child.kill('SIGINT');
  const { code, signal } = await prog.exited;
  assert.equal(signal, null);
  assert.equal(code, 0);
  assert.equal(countLines(prog.output.stderr, 'Ctrl+C detected. Shutting down...'), 1);
});

test('two copies run side by side', async (t) => {
  const scope = Cleanup.forTest(t);
  const cwd = await tempDir(scope);
  const a = spawnProgram(scope, binaries.release, { cwd, env });
  const b = spawnProgram(scope, binaries.release, { cwd, env });
  const [wa, wb] = await Promise.all([
    waitForWindow(x.display, a.child.pid),
    waitForWindow(x.display, b.child.pid),
  ]);
  assert.notEqual(wa, wb);
  await sleep(1000);
  assert.equal(a.child.exitCode, null, 'the first copy still runs');
  assert.equal(b.child.exitCode, null, 'the second copy still runs');
  a.child.kill('SIGTERM');
  b.child.kill('SIGTERM');
  for (const p of [a, b]) {
    const { code, signal } = await p.exited;
    assert.deepEqual([code, signal], [0, null]);
    assert.equal(countLines(p.output.stderr, 'Ctrl+C detected. Shutting down...'), 1);
  }
});
