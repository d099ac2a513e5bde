// Harness for the desktop end-to-end tests: a virtual X display (with a window manager, so
// "keep above" and minimise have someone to answer them), WebKitWebDriver driving the
// automation build of Vantrel, and helpers to read window properties and process output.
//
// Every process started here is registered with a Cleanup; call cleanup.run() in an after()
// hook so nothing outlives a failing test.
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, readFile, writeFile, chmod, rm, access, copyFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = process.env.VANTREL_ROOT ?? path.resolve(here, '../..');
export const buildDir = process.env.VANTREL_BUILD_DIR ?? path.join(root, 'build/test');
export const binaries = {
  release: path.join(buildDir, 'main/vantrel'),
  automation: path.join(buildDir, 'main/vantrel-automation'),
};

// Bounded waits are generous: the machine may be slow and busy.
export const LONG = 90_000;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it gives a truthy value; throws with `what` after `timeout` ms.
export async function waitFor(fn, { timeout = LONG, interval = 200, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    }
    await sleep(interval);
  }
}

export function run(cmd, args, { env, timeout = 30_000 } = {}) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { env, timeout, encoding: 'utf8' }, (err, stdout, stderr) => {
      if (err) reject(Object.assign(err, { stdout, stderr }));
      else resolve(stdout);
    });
  });
}

export class Cleanup {
  #steps = [];
  add(step) {
    this.#steps.push(step);
  }
  // A process: SIGTERM, then SIGKILL if it lingers.
  process(child) {
    this.add(() => stopProcess(child));
    return child;
  }
  // One per test: cleaned up when the test ends, passed or failed.
  static forTest(t) {
    const c = new Cleanup();
    t.after(() => c.run());
    return c;
  }
  async run() {
    const steps = this.#steps.reverse();
    this.#steps = [];
    for (const step of steps) {
      try {
        await step();
      } catch {
        // keep cleaning
      }
    }
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

export async function stopPid(pid, { grace = 10_000 } = {}) {
  if (!pid || !alive(pid)) return;
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  const end = Date.now() + grace;
  while (alive(pid) && Date.now() < end) await sleep(100);
  if (alive(pid)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone
    }
  }
}

export async function stopProcess(child, opts) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  await stopPid(child.pid, opts);
  await Promise.race([exited, sleep(5_000)]);
}

// Collects a child's output as text.
function collect(child) {
  const out = { stdout: '', stderr: '' };
  child.stdout?.setEncoding('utf8').on('data', (d) => (out.stdout += d));
  child.stderr?.setEncoding('utf8').on('data', (d) => (out.stderr += d));
  return out;
}

export function exitOf(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
}

export async function tempDir(cleanup, prefix = 'vantrel-e2e-') {
  const dir = await mkdtemp(path.join(os.tmpdir(), prefix));
  cleanup.add(async () => {
    await chmod(dir, 0o700).catch(() => {});
    await rm(dir, { recursive: true, force: true });
  });
  return dir;
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// A private profile, cache and settings home for the program, so tests never touch the user's.
export async function isolatedEnv(cleanup, display) {
  const home = await tempDir(cleanup, 'vantrel-home-');
  return {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_RUNTIME_DIR: '',
    NO_AT_BRIDGE: '1',
    WAYLAND_DISPLAY: '',
  };
}

// A virtual display on a free number (Xvfb picks it), with openbox as window manager.
export async function startX(cleanup, { windowManager = true } = {}) {
  const xvfb = cleanup.process(
    spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    }),
  );
  const out = collect(xvfb);
  const number = await waitFor(() => /^(\d+)\s*$/m.exec(out.stdout)?.[1], {
    what: `Xvfb to start (${out.stderr.slice(-300)})`,
  });
  const display = `:${number}`;
  const env = { ...process.env, DISPLAY: display };
  if (windowManager) {
    cleanup.process(
      spawn('openbox', ['--sm-disable'], { env, stdio: ['ignore', 'ignore', 'ignore'] }),
    );
    await waitFor(
      async () => /window id #/.test(await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env })),
      { what: 'the window manager' },
    );
  }
  return { display, env };
}

// Reads an X property of a window (xprop's text for it).
export async function xprop(display, window, property) {
  return run('xprop', ['-id', String(window), property], { env: { ...process.env, DISPLAY: display } });
}

export async function windowGeometry(display, window) {
  const text = await run('xwininfo', ['-id', String(window)], {
    env: { ...process.env, DISPLAY: display },
  });
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(text)?.[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    mapped: /Map State:\s+IsViewable/.test(text),
  };
}

// The visible top-level window(s) titled "Vantrel" that belong to pid.
export async function windowsOf(display, pid, { visible = true } = {}) {
  const args = ['search', '--all'];
  if (visible) args.push('--onlyvisible');
  args.push('--pid', String(pid), '--name', '^Vantrel$');
  try {
    const out = await run('xdotool', args, { env: { ...process.env, DISPLAY: display } });
    return out.split(/\s+/).filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

export async function waitForWindow(display, pid, what = 'the Vantrel window') {
  return waitFor(async () => (await windowsOf(display, pid))[0], { what });
}

export async function netWmState(display, window) {
  return xprop(display, window, '_NET_WM_STATE');
}

// Starts the program directly (no driver), in cwd, with its output collected.
export function spawnProgram(cleanup, binary, { cwd, env, wrap = [] }) {
  const [cmd, ...pre] = wrap.length ? wrap : [binary];
  const args = wrap.length ? [...pre, binary] : [];
  const child = cleanup.process(spawn(cmd, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] }));
  const output = collect(child);
  return { child, output, exited: exitOf(child) };
}

// WebKitWebDriver on a free loopback port.
export async function startDriver(cleanup, env) {
  const port = await freePort();
  const child = cleanup.process(
    spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    }),
  );
  const output = collect(child);
  const url = `http://127.0.0.1:${port}`;
  await waitFor(
    async () => (await fetch(`${url}/status`).then((r) => r.json())).value?.ready,
    { what: `WebKitWebDriver (${output.stderr.slice(-300)})` },
  );
  return { url, output };
}

async function wd(method, url, body) {
  const res = await fetch(url, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(LONG),
  });
  const json = await res.json();
  if (!res.ok) {
    const v = json.value ?? {};
    throw new Error(`WebDriver ${method} ${url}: ${v.error} ${v.message ?? ''}`);
  }
  return json.value;
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// One run of the automation build under the driver. The binary is started through a small
// wrapper so its standard error, process id and exit status are ours to read.
export async function launch(cleanup, driver, { cwd, binary = binaries.automation }) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'vantrel-run-'));
  cleanup.add(() => rm(dir, { recursive: true, force: true }));
  const wrapper = path.join(dir, 'wrapper.sh');
  await writeFile(
    wrapper,
    [
      '#!/bin/sh',
      `cd '${cwd}' || exit 1`,
      `sh -c 'echo $$ > "$0"; exec "$@"' '${dir}/pid' '${binary}' "$@" >>'${dir}/stdout' 2>>'${dir}/stderr'`,
      `echo $? > '${dir}/exit'`,
      '',
    ].join('\n'),
  );
  await chmod(wrapper, 0o755);
  const session = await wd('POST', `${driver.url}/session`, {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] },
      },
    },
  });
  const base = `${driver.url}/session/${session.sessionId}`;
  const pid = Number((await readFile(path.join(dir, 'pid'), 'utf8')).trim());
  cleanup.add(() => stopPid(pid));
  let deleted = false;
  const app = {
    pid,
    stderr: () => readFile(path.join(dir, 'stderr'), 'utf8').catch(() => ''),
    // The exit status once the program has ended, or null.
    exitStatus: async () => {
      try {
        return Number((await readFile(path.join(dir, 'exit'), 'utf8')).trim());
      } catch {
        return null;
      }
    },
    waitExit: () =>
      waitFor(async () => {
        const s = await app.exitStatus();
        return s === null ? null : { status: s };
      }, { what: 'the program to exit' }).then((r) => r.status),
    execute: (script, args = []) => wd('POST', `${base}/execute/sync`, { script, args }),
    // Runs an async function body; its value (or "ERR:" + rejection) comes back.
    call: (body, args = []) =>
      wd('POST', `${base}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];
          Promise.resolve().then(async () => { ${body} }).then(
            (v) => done({ ok: true, value: v === undefined ? null : v }),
            (e) => done({ ok: false, error: e instanceof Error ? e.message : e }));`,
        args,
      }),
    find: async (css) => {
      const found = await wd('POST', `${base}/elements`, { using: 'css selector', value: css });
      return found.map((e) => e[ELEMENT]);
    },
    click: (id) => wd('POST', `${base}/element/${id}/click`, {}),
    // Types into an element as key presses ("\uE007" is Enter).
    type: (id, text) => wd('POST', `${base}/element/${id}/value`, { text }),
    // Ends the session; the driver closes the window, which closes the program.
    close: async () => {
      if (deleted) return;
      deleted = true;
      await wd('DELETE', base).catch(() => {});
    },
  };
  cleanup.add(() => app.close());
  // The page (with the bridge script) is there once the document has loaded.
  await waitFor(
    async () => (await app.execute('return document.readyState')) === 'complete',
    { what: 'the page to load' },
  );
  return app;
}

// Counts the lines of text that equal line.
export function countLines(text, line) {
  return text.split('\n').filter((l) => l === line).length;
}

// Copies the release binary where an unprivileged user can run it (the build tree may sit in a
// folder only root can enter).
export async function runnableCopy(cleanup, binary) {
  const dir = await tempDir(cleanup, 'vantrel-bin-');
  await chmod(dir, 0o755);
  const copy = path.join(dir, path.basename(binary));
  await copyFile(binary, copy);
  await chmod(copy, 0o755);
  return copy;
}

export async function exists(p) {
  try {
    await access(p);
    return true;
  } catch {
    return false;
  }
}

export function haveBinaries() {
  return existsSync(binaries.release) && existsSync(binaries.automation);
}
