// The main flow in the real program: sign in with the SMS code from the stand-in service's
// outbox, look up a Chinese phrase, switch to 大驼峰 and copy a name, then read the X clipboard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';

import {
  Cleanup,
  binaries,
  startX,
  startDriver,
  launch,
  isolatedEnv,
  tempDir,
  runnableCopy,
  waitFor,
  run,
  sleep,
} from './lib.mjs';
import { startService, readOutboxCode } from '../browser/lib.mjs';

const MOBILE = '13900139000';
const PHRASE = '用户名';
const ENTER = '\uE007';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Other suites may hold the service port for a while: wait for it rather than fail.
async function startServiceWhenFree() {
  const end = Date.now() + 10 * 60_000;
  for (;;) {
    try {
      return await startService({ corsOrigins: ['app://localhost'] });
    } catch (err) {
      if (!/already answers/.test(err.message) || Date.now() > end) throw err;
      await sleep(5_000);
    }
  }
}

function bigCamel(text) {
  return text.replace(/(^|_)([a-z])/g, (_m, _s, c) => c.toUpperCase());
}

// The rows of the results table, each as { column title: cell text }.
const READ_ROWS = `
  const heads = [...document.querySelectorAll('.resultsTable thead th')].map((th) => th.textContent.trim());
  return [...document.querySelectorAll('.resultsTable tbody tr')].map((tr) =>
    Object.fromEntries([...tr.querySelectorAll('td')].map((td, i) => [heads[i], td.textContent.trim()])));`;

test(
  'sign in, look up, switch to 大驼峰 and copy to the X clipboard',
  { timeout: 15 * 60_000 },
  async (t) => {
    const scope = Cleanup.forTest(t);
    const service = await startServiceWhenFree();
    scope.add(() => service.stop());
    const x = await startX(scope);
    const env = await isolatedEnv(scope, x.display);
    const driver = await startDriver(scope, env);
    // A fresh copy, so the settings file beside it starts empty.
    const binary = await runnableCopy(scope, binaries.automation);
    const app = await launch(scope, driver, { cwd: await tempDir(scope), binary });

    const pathname = () => app.execute('return location.pathname');
    const one = (css) => waitFor(async () => (await app.find(css))[0], { what: css });
    const button = async (label) =>
      (
        await waitFor(
          () =>
            app.execute(
              `return [...document.querySelectorAll('button')]
               .find((b) => b.textContent.trim() === arguments[0] && !b.disabled) ?? null;`,
              [label],
            ),
          { what: `the button "${label}"` },
        )
      )[ELEMENT];
    const rows = () => app.execute(READ_ROWS);

    try {
      // Without a sign-in the naming page sends us to the sign-in page.
      await waitFor(async () => (await pathname()) === '/login', { what: 'the sign-in page' });
      await app.type(await one('input[placeholder="手机号"]'), MOBILE);
      await app.click(await button('获取验证码'));
      const code = await readOutboxCode(service.dataDir, MOBILE, { timeoutMs: 60_000 });
      await app.type(await one('input[placeholder="验证码"]'), code);
      await app.click(await button('登录'));
      await waitFor(async () => (await pathname()) === '/', { what: 'the naming page' });

      // Look up the phrase; the stored style is absent, so names come with underscores.
      await app.type(await one('input[placeholder="输入变量名"]'), PHRASE + ENTER);
      const received = await waitFor(
        async () =>
          (await app.find('.loadingOverlay')).length === 0 &&
          (await rows()).length > 0 &&
          (await rows()),
        { what: 'rows for the phrase' },
      );
      for (const row of received) assert.match(row['命名'], /^[a-z0-9_]+$/, row['命名']);
      // A name with an underscore, where the style changes more than the first letter.
      const index = Math.max(
        0,
        received.findIndex((r) => r['命名'].includes('_')),
      );
      const before = received[index];

      // 大驼峰: the rows are rebuilt at once and the choice lands in the settings file.
      await app.click(await button('大驼峰'));
      const shown = bigCamel(before['命名']);
      await waitFor(async () => (await rows())[index]['命名'] === shown, {
        what: `the name ${shown}`,
      });
      const settingsFile = path.join(path.dirname(binary), 'config.json');
      await waitFor(
        async () =>
          JSON.parse(await readFile(settingsFile, 'utf8')).settings?.name_method?.value === '2',
        { what: 'name_method "2" in the settings file' },
      );

      // Copy that row: its counts rise, and the X clipboard holds the name as shown. The
      // selection lives in the program, so it is read while the program still runs.
      await app.click(
        await one(`.resultsTable tbody tr:nth-child(${index + 1}) button[aria-label="copy"]`),
      );
      const after = await waitFor(
        async () => {
          const row = (await rows())[index];
          return Number(row['全部']) === Number(before['全部']) + 1 && row;
        },
        { what: 'the copy count to rise' },
      );
      assert.equal(after['命名'], shown);
      // The project column shows only while a project is chosen; a new account may have it
      // hidden, depending on whether its preferences arrived before the page read them.
      if ('项目' in before) assert.equal(Number(after['项目']), Number(before['项目']) + 1);
      const clipboard = await waitFor(
        () => run('xclip', ['-selection', 'clipboard', '-o'], { env: x.env }),
        { what: 'the X clipboard to hold text' },
      );
      assert.equal(clipboard, shown);
      assert.equal(await pathname(), '/');

      // The copy reached the service: after clearing, a new look-up brings the raised count.
      await app.click(await one('.ant-input-clear-icon'));
      await waitFor(async () => (await rows()).length === 0, { what: 'the table to empty' });
      await app.type(await one('input[placeholder="输入变量名"]'), PHRASE + ENTER);
      const again = await waitFor(
        async () =>
          (await app.find('.loadingOverlay')).length === 0 &&
          (await rows()).find((r) => r['命名'] === shown),
        { what: `${shown} in a new look-up` },
      );
      assert.equal(Number(again['全部']), Number(before['全部']) + 1);

      await app.close();
      assert.equal(await app.waitExit(), 0);
    } catch (err) {
      t.diagnostic(`program stderr:\n${await app.stderr()}`);
      t.diagnostic(`service output:\n${service.output()}`);
      throw err;
    }
  },
);
