// Updating a real executable: the close-time update (installed, or failing with its dialog) and
// the About tab's manual update. Each test runs a copy of the automation build from a temporary
// folder, against a release site on the loopback address baked into the test build.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import zlib from 'node:zlib';

import {
  Cleanup,
  binaries,
  buildDir,
  startX,
  startDriver,
  launch,
  isolatedEnv,
  tempDir,
  runnableCopy,
  waitFor,
  windowsOf,
  run,
  xprop,
  exists,
} from './lib.mjs';

const releaseBase = process.env.VANTREL_RELEASE_URL ?? 'http://127.0.0.1:18766/release';
const servicePort = Number(process.env.VANTREL_SERVICE_PORT ?? 18765);
const platformKey = `linux-${{ x64: 'amd64', arm64: 'arm64', ia32: '386' }[process.arch] ?? process.arch}`;
const NEW_BYTES = Buffer.from('#!/bin/sh\necho "vantrel v1.0.1"\n');
const SIX_LINES = [
  '开始检查更新',
  '当前版本: v1.0.0, 最新版本: v1.0.1',
  '发现新版本',
  '准备下载版本 v1.0.1',
  '开始下载更新文件',
  '开始替换可执行文件',
];

const cleanup = new Cleanup();
let x;
let driver;

before(async () => {
  x = await startX(cleanup);
  const env = await isolatedEnv(cleanup, x.display);
  driver = await startDriver(cleanup, env);
});

after(() => cleanup.run());

// --- a release site ---------------------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A ZIP archive with one deflated member.
function zipOf(name, content) {
  const nameBytes = Buffer.from(name);
  const data = zlib.deflateRawSync(content);
  const crc = crc32(content);
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(20, 4); // version needed
  local.writeUInt16LE(8, 8); // deflate
  local.writeUInt32LE(crc, 14);
  local.writeUInt32LE(data.length, 18);
  local.writeUInt32LE(content.length, 22);
  local.writeUInt16LE(nameBytes.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE((3 << 8) | 20, 4); // made by unix
  central.writeUInt16LE(20, 6);
  central.writeUInt16LE(8, 10);
  central.writeUInt32LE(crc, 16);
  central.writeUInt32LE(data.length, 20);
  central.writeUInt32LE(content.length, 24);
  central.writeUInt16LE(nameBytes.length, 28);
  central.writeUInt32LE((0o100755 << 16) >>> 0, 38); // external attributes: rwxr-xr-x
  const centralOffset = local.length + nameBytes.length + data.length;
  const centralSize = central.length + nameBytes.length;
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(1, 8);
  end.writeUInt16LE(1, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(centralOffset, 16);
  return Buffer.concat([local, nameBytes, data, central, nameBytes, end]);
}

// Serves latest.json offering v1.0.1 with a zip that holds the executable under exeName.
async function startReleaseSite(scope, exeName) {
  const base = new URL(releaseBase);
  const origin = `${base.protocol}//${base.host}`;
  const zip = zipOf(exeName, NEW_BYTES);
  const zipPath = '/downloads/vantrel-v1.0.1.zip';
  const record = {
    version: 'v1.0.1',
    releaseDate: '2024-09-01',
    description: '修复若干问题',
    downloads: {
      [platformKey]: { url: origin + zipPath, md5: createHash('md5').update(zip).digest('hex') },
    },
    changelogUrl: `${origin}/changelog.md`,
  };
  const manifest = JSON.stringify(record);
  // The engine forms the manifest address as "<base>/latest.json", whatever the base ends with.
  const manifestPath = `${base.pathname}/latest.json`;
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    if (req.url === manifestPath) {
      res.writeHead(200, { 'content-type': 'application/json' }).end(manifest);
    } else if (req.url === zipPath) {
      res.writeHead(200, { 'content-type': 'application/zip' }).end(zip);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(Number(base.port), base.hostname, resolve);
  });
  scope.add(
    () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  );
  return { requests, zipPath, record };
}

// --- helpers ----------------------------------------------------------------------------------

async function programCopy(scope) {
  const binary = await runnableCopy(scope, binaries.automation);
  return { binary, cwd: await tempDir(scope) };
}

async function autoUpdateOn(app) {
  const written = await app.call(
    "return await window.host.config.ConfigManager.WriteConfig('is_auto_update', '1', 0);",
  );
  assert.deepEqual(written, { ok: true, value: true });
}

// The page's quit: the before-close hook runs on a task of its own, then the window closes.
async function quit(app) {
  await app.execute('window.shell.quit(); return null;');
}

function infoLines(log) {
  return log
    .split('\n')
    .map((l) => /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d \[INFO\] (.*)$/.exec(l)?.[1])
    .filter((l) => l !== undefined);
}

async function findDialog(display) {
  const env = { ...process.env, DISPLAY: display };
  return waitFor(
    async () => {
      try {
        const out = await run('xdotool', ['search', '--onlyvisible', '--name', '^自动更新失败$'], {
          env,
        });
        return out.split(/\s+/).filter(Boolean)[0];
      } catch {
        return null; // nothing matches yet
      }
    },
    { what: 'the failure dialog' },
  );
}

// --- tests ------------------------------------------------------------------------------------

test('close with automatic update on: the copy becomes the release, six lines in update.log', async (t) => {
  const scope = Cleanup.forTest(t);
  const { binary, cwd } = await programCopy(scope);
  const site = await startReleaseSite(scope, path.basename(binary));
  const app = await launch(scope, driver, { cwd, binary });
  // The page gets the manifest record as it is, keys and all.
  assert.deepEqual(
    await app.call('return await window.host.update.UpdaterService.GetLatestVersionInfo();'),
    { ok: true, value: site.record },
  );
  await autoUpdateOn(app);

  await quit(app);
  assert.equal(await app.waitExit(), 0);

  assert.deepEqual(await readFile(binary), NEW_BYTES);
  // The replaced file is a program that runs: the release's own.
  assert.equal(await run(binary, []), 'vantrel v1.0.1\n');
  assert.equal(
    await exists(path.join(path.dirname(binary), `.${path.basename(binary)}.new`)),
    false,
  );
  assert.equal(site.requests.filter((r) => r === site.zipPath).length, 1);
  // The log is the working directory's, not the executable's folder's.
  const lines = infoLines(await readFile(path.join(cwd, 'update.log'), 'utf8'));
  assert.deepEqual(lines.slice(-6), SIX_LINES);
  const stderr = await app.stderr();
  assert.doesNotMatch(stderr, /^Error/m);
});

test('close with the release site unreachable: the dialog, then a clean exit', async (t) => {
  const scope = Cleanup.forTest(t);
  const { binary, cwd } = await programCopy(scope);
  const before = await readFile(binary);
  const app = await launch(scope, driver, { cwd, binary });
  await autoUpdateOn(app);
  const [mainWindow] = await windowsOf(x.display, app.pid);

  await quit(app);
  const dialog = await findDialog(x.display);
  // Modal over the main window, which stays until the dialog is dismissed.
  assert.match(
    await xprop(x.display, dialog, 'WM_TRANSIENT_FOR'),
    new RegExp(`window id # 0x${Number(mainWindow).toString(16)}\\b`),
  );
  assert.equal(await app.exitStatus(), null);

  const env = { ...process.env, DISPLAY: x.display };
  // A real key press (GTK ignores keys sent to a window), on the dialog once it has the focus.
  await run('xdotool', ['windowactivate', '--sync', dialog], { env }).catch(() => {});
  await waitFor(async () => (await run('xdotool', ['getwindowfocus'], { env })).trim() === dialog, {
    what: 'the dialog to take the focus',
  });
  await run('xdotool', ['key', 'Return'], { env });
  assert.equal(await app.waitExit(), 0);

  const stderr = await app.stderr();
  const failures = stderr.split('\n').filter((l) => l.startsWith('Error checking for updates: '));
  assert.equal(failures.length, 1, stderr);
  assert.match(failures[0], /^Error checking for updates: 获取最新版本失败: 发送请求失败: /);
  assert.deepEqual(await readFile(binary), before);
});

// --- the About tab ----------------------------------------------------------------------------

async function startService(scope) {
  const bin = path.join(buildDir, 'service', 'vantrel-service');
  const dataDir = await tempDir(scope, 'vantrel-service-');
  const child = spawn(bin, ['--listen', `127.0.0.1:${servicePort}`, '--data', dataDir], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  scope.process(child);
  let output = '';
  child.stderr.setEncoding('utf8').on('data', (d) => (output += d));
  await waitFor(
    async () => {
      if (child.exitCode !== null) throw new Error(`the service ended: ${output}`);
      return (await fetch(`http://127.0.0.1:${servicePort}/healthz`)).status === 200;
    },
    { what: 'the naming service' },
  );
  return { dataDir };
}

async function outboxCode(dataDir, mobile) {
  return waitFor(
    async () => {
      const text = await readFile(path.join(dataDir, 'sms_outbox.jsonl'), 'utf8');
      const codes = text
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l))
        .filter((m) => m.mobile === mobile);
      return codes.at(-1)?.code;
    },
    { what: `the SMS code for ${mobile}` },
  );
}

// Types into a React-controlled input the way the page sees typing.
async function fill(app, placeholder, value) {
  await waitFor(() => app.find(`input[placeholder="${placeholder}"]`).then((f) => f.length > 0), {
    what: `the input ${placeholder}`,
  });
  await app.execute(
    `const input = document.querySelector('input[placeholder="' + arguments[0] + '"]');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[1]);
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return null;`,
    [placeholder, value],
  );
}

async function clickByText(app, selector, text) {
  const clicked = await waitFor(
    () =>
      app.execute(
        `const el = [...document.querySelectorAll(arguments[0])]
           .find((e) => e.textContent.replace(/\\s/g, '') === arguments[1] && !e.disabled);
         if (!el) return false;
         el.click();
         return true;`,
        [selector, text],
      ),
    { what: `${selector} "${text}"` },
  );
  assert.ok(clicked);
}

test('the About tab: clicking the offered version replaces the executable', async (t) => {
  const scope = Cleanup.forTest(t);
  const { binary, cwd } = await programCopy(scope);
  const site = await startReleaseSite(scope, path.basename(binary));
  const service = await startService(scope);
  const app = await launch(scope, driver, { cwd, binary });

  const mobile = '13800138000';
  await fill(app, '手机号', mobile);
  await clickByText(app, 'button', '获取验证码');
  await fill(app, '验证码', await outboxCode(service.dataDir, mobile));
  await clickByText(app, 'button', '登录');
  await clickByText(app, 'button[aria-label="settings"]', '');
  await clickByText(app, '[role="tab"]', '关于');

  const [link] = await waitFor(() => app.find('.updateLink').then((f) => (f.length ? f : null)), {
    what: 'the offered version',
  });
  assert.match(
    await app.execute("return document.querySelector('.updateLink').textContent"),
    /v1\.0\.1/,
  );
  await app.click(link);
  await waitFor(
    () => app.execute("return document.body.innerText.includes('更新成功，重启应用后生效')"),
    { what: 'the success toast' },
  );
  assert.deepEqual(await readFile(binary), NEW_BYTES);
  assert.equal(site.requests.filter((r) => r === site.zipPath).length, 1);
  // The running program still is the old version until it starts again.
  assert.deepEqual(await app.call('return await window.host.update.UpdaterService.Version();'), {
    ok: true,
    value: 'v1.0.0',
  });
  assert.deepEqual(
    infoLines(await readFile(path.join(cwd, 'update.log'), 'utf8')).slice(-6),
    SIX_LINES,
  );
});
