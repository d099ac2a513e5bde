// Reusable pieces for the browser tests: a static server for the built UI, the stand-in
// naming service, its SMS outbox, and Debian's chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const env = {
  root: process.env.VANTREL_ROOT ?? path.resolve(import.meta.dirname, '../..'),
  buildDir: process.env.VANTREL_BUILD_DIR ?? '',
  dist: process.env.VANTREL_DIST ?? '',
  serviceUrl: process.env.VANTREL_SERVICE_URL ?? 'http://127.0.0.1:18765/',
  servicePort: Number(process.env.VANTREL_SERVICE_PORT ?? 18765),
  siteHost: process.env.VANTREL_SITE_HOST ?? 'vantrel.example',
};

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
};

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Polls `probe` until it gives a truthy value or the time is up. */
export async function waitFor(probe, { timeoutMs = 30000, intervalMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}

export async function tempDir(prefix = 'vantrel-e2e-') {
  return fsp.mkdtemp(path.join(os.tmpdir(), prefix));
}

/** Serves a built UI folder on a free loopback port; paths without a file get index.html. */
export async function startStatic(dir = env.dist) {
  if (!dir || !fs.existsSync(path.join(dir, 'index.html'))) {
    throw new Error(`no built UI at ${dir}`);
  }
  const server = http.createServer(async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = path.join(dir, path.normalize(urlPath));
    if (!file.startsWith(dir)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const st = await fsp.stat(file);
      if (st.isDirectory()) file = path.join(file, 'index.html');
    } catch {
      if (path.extname(urlPath) !== '') {
        res.writeHead(404).end();
        return;
      }
      file = path.join(dir, 'index.html');
    }
    try {
      const body = await fsp.readFile(file);
      res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    url: `http://127.0.0.1:${port}/`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

async function answers(url) {
  try {
    const res = await fetch(url, { signal: AbortSignal.timeout(2000) });
    return res.status === 200;
  } catch {
    return false;
  }
}

export function serviceBinary() {
  return path.join(env.buildDir, 'service', 'vantrel-service');
}

/**
 * Starts the stand-in naming service on the port baked into the UI and waits until /healthz
 * answers. options: corsOrigins (list), tokenTtl (seconds), dataDir, extraArgs.
 */
export async function startService(options = {}) {
  const bin = serviceBinary();
  await waitFor(() => fs.existsSync(bin), { timeoutMs: 60000, what: bin });
  const base = `http://127.0.0.1:${env.servicePort}`;
  // The service's sockets allow port sharing, so a leftover instance would silently take a
  // share of the connections: refuse to start beside one.
  if (await answers(`${base}/healthz`)) {
    throw new Error(`another service already answers on port ${env.servicePort}`);
  }
  const dataDir = options.dataDir ?? (await tempDir('vantrel-service-'));
  const args = ['--listen', `127.0.0.1:${env.servicePort}`, '--data', dataDir];
  for (const origin of options.corsOrigins ?? []) args.push('--cors-origin', origin);
  if (options.tokenTtl !== undefined) args.push('--token-ttl', String(options.tokenTtl));
  args.push(...(options.extraArgs ?? []));
  const child = spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  let exited = false;
  const killOnExit = () => child.kill('SIGKILL');
  process.on('exit', killOnExit);
  child.on('exit', () => {
    exited = true;
    process.off('exit', killOnExit);
  });
  try {
    await waitFor(
      async () => {
        if (exited) throw new Error(`service exited early:\n${output}`);
        return answers(`${base}/healthz`);
      },
      { timeoutMs: 30000, what: 'service /healthz' },
    );
  } catch (err) {
    child.kill('SIGKILL');
    throw err;
  }
  return {
    base,
    dataDir,
    output: () => output,
    stop: async () => {
      if (exited) return;
      const done = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await done;
      clearTimeout(killer);
    },
  };
}

/** The newest SMS code the service wrote to its outbox for this mobile number. */
export async function readOutboxCode(dataDir, mobile, { after = 0, timeoutMs = 15000 } = {}) {
  const file = path.join(dataDir, 'sms_outbox.jsonl');
  return waitFor(
    async () => {
      let text;
      try {
        text = await fsp.readFile(file, 'utf8');
      } catch {
        return null;
      }
      const lines = text
        .split('\n')
        .filter((l) => l.trim() !== '')
        .map((l) => JSON.parse(l))
        .filter((m) => m.mobile === mobile);
      return lines.length > after ? lines[lines.length - 1].code : null;
    },
    { timeoutMs, what: `SMS code for ${mobile}` },
  );
}

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Debian's chromium with a fresh profile; the window's size by default. */
export async function launchBrowser({ viewport = { width: 400, height: 300 } } = {}) {
  const profile = await tempDir('vantrel-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport,
  });
  return {
    context,
    close: async () => {
      await context.close();
      await fsp.rm(profile, { recursive: true, force: true });
    },
  };
}

/** Collects the page's console lines, for assertions and for failure messages. */
export function collectConsole(page) {
  const lines = [];
  page.on('console', (m) => lines.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => lines.push(`pageerror: ${e.message}`));
  return lines;
}
