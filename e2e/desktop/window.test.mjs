// The window shell driven through WebKitWebDriver: the window, the bound calls, the window
// operations and the close paths.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import http from 'node:http';

import {
  Cleanup,
  startX,
  startDriver,
  launch,
  isolatedEnv,
  tempDir,
  waitForWindow,
  windowGeometry,
  xprop,
  netWmState,
  waitFor,
  countLines,
  run,
  sleep,
} from './lib.mjs';

const cleanup = new Cleanup();
let x;
let env;
let driver;
let cwd;

before(async () => {
  x = await startX(cleanup);
  env = await isolatedEnv(cleanup, x.display);
  driver = await startDriver(cleanup, env);
  cwd = await tempDir(cleanup);
});

after(() => cleanup.run());

const HOOK = 'automation: before-close hook';

test('the window: title, start size, no frame', async (t) => {
  const scope = Cleanup.forTest(t);
  const app = await launch(scope, driver, { cwd });
  const win = await waitForWindow(x.display, app.pid);
  assert.match(await xprop(x.display, win, '_NET_WM_NAME'), /= "Vantrel"$/m);
  assert.match(await xprop(x.display, win, 'WM_NAME'), /= "Vantrel"$/m);
  const g = await windowGeometry(x.display, win);
  assert.deepEqual([g.width, g.height], [400, 300]);
  // Motif hints: flags has "decorations" (0x2) and decorations are none (0x0).
  assert.match(await xprop(x.display, win, '_MOTIF_WM_HINTS'), /= 0x2, 0x0,/);
  // Centred on the 1280 x 800 screen.
  assert.deepEqual([g.x, g.y], [(1280 - 400) / 2, (800 - 300) / 2]);
  await app.close();
  assert.equal(await app.waitExit(), 0);
});

test('bound calls: argument rules, results and the host log', async (t) => {
  const scope = Cleanup.forTest(t);
  const app = await launch(scope, driver, { cwd });
  const key = `e2e_${randomUUID()}`;
  const call = (body) => app.call(body, [key]);

  // A missing argument is refused with the exact text, and the operation does not run.
  assert.deepEqual(
    await call(`return await window.host.config.ConfigManager.WriteConfig(arguments[0], 'x');`),
    {
      ok: false,
      error:
        "error parsing arguments: received 2 arguments to method 'config.ConfigManager.WriteConfig', expected 3",
    },
  );
  assert.deepEqual(
    await call(`return await window.host.config.ConfigManager.ReadConfig(arguments[0], 'absent');`),
    { ok: true, value: 'absent' },
  );
  // A wrong type is refused by the decoder; undefined runs with the empty value.
  const wrong = await call(`return await window.host.config.ConfigManager.WriteConfig(arguments[0], 5, 1);`);
  assert.equal(wrong.ok, false);
  assert.match(wrong.error, /^error parsing arguments: /);
  assert.deepEqual(
    await call(`return await window.host.config.ConfigManager.WriteConfig(arguments[0], undefined, 1);`),
    { ok: true, value: true },
  );
  assert.deepEqual(
    await call(`return await window.host.config.ConfigManager.ReadConfig(arguments[0], 'absent');`),
    { ok: true, value: '' },
  );
  assert.deepEqual(await call(`return await window.host.update.UpdaterService.Version();`), {
    ok: true,
    value: 'v1.0.0',
  });
  // Only bound operations exist; the hooks do not.
  assert.deepEqual(
    await call(`return [typeof window.host.main.App, typeof window.host.main.App.startup,
                        typeof window.host.main.App.beforeClose]`),
    { ok: true, value: ['object', 'undefined', 'undefined'] },
  );

  // The host log: error lines reach standard error, lower levels are dropped.
  const marker = randomUUID();
  await call(`
    await window.shell.log('info', 'info ${marker}');
    await window.shell.log('warning', 'warning ${marker}');
    await window.shell.log('debug', 'debug ${marker}');
    await window.shell.log('error', '出错 ${marker} "quoted"');`);
  const stderr = await waitFor(async () => {
    const s = await app.stderr();
    return s.includes(`出错 ${marker}`) && s;
  }, { what: 'the error line' });
  assert.equal(countLines(stderr, `ERR | 出错 ${marker} "quoted"`), 1);
  assert.ok(!stderr.includes(`info ${marker}`) && !stderr.includes(`warning ${marker}`));

  // Only web addresses go to the browser, and the view never leaves the page for another site.
  const refused = await call(`return await window.shell.openExternal('file:///etc/passwd');`);
  assert.equal(refused.ok, false);
  const site = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<p>elsewhere</p>');
  });
  await new Promise((r) => site.listen(0, '127.0.0.1', r));
  scope.add(() => new Promise((r) => site.close(r)));
  let visited = false;
  site.on('request', () => (visited = true));
  await app.execute(`location.href = arguments[0]; return true;`, [
    `http://127.0.0.1:${site.address().port}/elsewhere`,
  ]);
  await sleep(1500);
  assert.equal(visited, false);
  assert.match(await app.execute('return location.href'), /^app:\/\/localhost\//);
  assert.deepEqual(await call(`return await window.host.update.UpdaterService.Version();`), {
    ok: true,
    value: 'v1.0.0',
  });

  await app.close();
  assert.equal(await app.waitExit(), 0);
});

test('pinned on top survives a restart', async (t) => {
  const scope = Cleanup.forTest(t);
  const first = await launch(scope, driver, { cwd });
  const win = await waitForWindow(x.display, first.pid);
  assert.doesNotMatch(await netWmState(x.display, win), /_NET_WM_STATE_ABOVE/);
  const buttons = await first.find('.titleBar .sysButton');
  assert.equal(buttons.length, 3, 'the title bar has pin, minimise and close');
  await first.click(buttons[0]);
  await waitFor(async () => /_NET_WM_STATE_ABOVE/.test(await netWmState(x.display, win)), {
    what: 'the window to be kept above',
  });
  const stored = await first.execute(`return localStorage.getItem('is_top')`);
  assert.match(stored, /"1"/);
  await first.close();
  assert.equal(await first.waitExit(), 0);

  const second = await launch(scope, driver, { cwd });
  const win2 = await waitForWindow(x.display, second.pid);
  await waitFor(async () => /_NET_WM_STATE_ABOVE/.test(await netWmState(x.display, win2)), {
    what: 'the restarted window to be kept above',
  });
  assert.match(await second.execute(`return localStorage.getItem('is_top')`), /"1"/);
  // Unpin again so the profile is as it was.
  await second.call(`await window.shell.setAlwaysOnTop(false);`);
  await waitFor(async () => !/_NET_WM_STATE_ABOVE/.test(await netWmState(x.display, win2)), {
    what: 'the window to leave the top band',
  });
  await second.close();
  assert.equal(await second.waitExit(), 0);
});

test('minimise', async (t) => {
  const scope = Cleanup.forTest(t);
  const app = await launch(scope, driver, { cwd });
  const win = await waitForWindow(x.display, app.pid);
  assert.deepEqual(await app.call(`return await window.shell.minimise();`), { ok: true, value: null });
  await waitFor(
    async () =>
      /Iconic/.test(await xprop(x.display, win, 'WM_STATE')) &&
      /_NET_WM_STATE_HIDDEN/.test(await netWmState(x.display, win)),
    { what: 'the window to be minimised' },
  );
  await app.close();
  assert.equal(await app.waitExit(), 0);
});

test('quit from the page runs the before-close hook once and exits 0', async (t) => {
  const scope = Cleanup.forTest(t);
  const app = await launch(scope, driver, { cwd });
  await waitForWindow(x.display, app.pid);
  // Quit after the script has answered: the page goes away with the window.
  await app.execute(`setTimeout(() => window.shell.quit(), 100); return true;`);
  assert.equal(await app.waitExit(), 0);
  assert.equal(countLines(await app.stderr(), HOOK), 1);
});

test('the window manager close (Alt+F4) runs the before-close hook once and exits 0', async (t) => {
  const scope = Cleanup.forTest(t);
  const app = await launch(scope, driver, { cwd });
  const win = await waitForWindow(x.display, app.pid);
  const xenv = { ...process.env, DISPLAY: x.display };
  await waitFor(
    async () => {
      await run('xdotool', ['windowactivate', '--sync', win], { env: xenv }).catch(() => {});
      return (await run('xdotool', ['getactivewindow'], { env: xenv })).trim() === win;
    },
    { what: 'the window to take the focus' },
  );
  await run('xdotool', ['key', '--clearmodifiers', 'alt+F4'], { env: xenv });
  assert.equal(await app.waitExit(), 0);
  assert.equal(countLines(await app.stderr(), HOOK), 1);
});

test('moving by the title bar and resizing from the edges, not below 300 x 200', async (t) => {
  const scope = Cleanup.forTest(t);
  const app = await launch(scope, driver, { cwd });
  const win = await waitForWindow(x.display, app.pid);
  const xenv = { ...process.env, DISPLAY: x.display };
  const xdo = (...args) => run('xdotool', args.map(String), { env: xenv });
  // Press, move in small steps, release: as a user's hand would.
  const dragFrom = async (fromX, fromY, toX, toY) => {
    await xdo('mousemove', fromX, fromY);
    await sleep(300);
    await xdo('mousedown', 1);
    for (let i = 1; i <= 5; i++) {
      await sleep(100);
      await xdo('mousemove', fromX + ((toX - fromX) * i) / 5, fromY + ((toY - fromY) * i) / 5);
    }
    await sleep(300);
    await xdo('mouseup', 1);
  };
  // The page must be drawn before its title bar can be grabbed.
  await waitFor(async () => (await app.find('.titleBar')).length === 1, { what: 'the title bar' });

  const g0 = await windowGeometry(x.display, win);
  await dragFrom(g0.x + 200, g0.y + 12, g0.x + 300, g0.y + 62);
  const g1 = await waitFor(async () => {
    const g = await windowGeometry(x.display, win);
    return g.x !== g0.x && g;
  }, { what: 'the window to move' });
  assert.ok(g1.x > g0.x && g1.y > g0.y, `moved from ${g0.x},${g0.y} to ${g1.x},${g1.y}`);
  assert.deepEqual([g1.width, g1.height], [400, 300]);

  // The right edge band widens the window.
  await dragFrom(g1.x + g1.width - 2, g1.y + 150, g1.x + g1.width + 80, g1.y + 150);
  const g2 = await waitFor(async () => {
    const g = await windowGeometry(x.display, win);
    return g.width > 400 && g;
  }, { what: 'the window to widen' });
  assert.equal(g2.height, 300);

  // The bottom-right corner cannot shrink it below the minimum.
  await dragFrom(g2.x + g2.width - 2, g2.y + g2.height - 2, g2.x + 20, g2.y + 20);
  await waitFor(async () => {
    const g = await windowGeometry(x.display, win);
    return g.width === 300 && g.height === 200;
  }, { what: 'the window to stop at 300 x 200' });
});
