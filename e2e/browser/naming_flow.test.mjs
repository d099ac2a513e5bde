// Sign-in, look-up, style switch, copy and the loss of the sign-in, in chromium against the
// built UI and the stand-in naming service.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { installFakeHost, readFakeHost } from './fakehost.mjs';
import {
  collectConsole,
  launchBrowser,
  readOutboxCode,
  startService,
  startStatic,
  waitFor,
} from './lib.mjs';

const MOBILE = '13800138000';
// Short enough that the flag lapses during the test, so the refresh runs for real.
const TOKEN_TTL = 4;

let site;
let service;
let browser;
let page;
let consoleLines;
const serviceRequests = [];

before(async () => {
  site = await startStatic();
  service = await startService({ corsOrigins: [site.origin], tokenTtl: TOKEN_TTL });
  browser = await launchBrowser();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], {
    origin: site.origin,
  });
  await installFakeHost(browser.context);
  page = await browser.context.newPage();
  consoleLines = collectConsole(page);
  page.on('request', (r) => {
    if (r.url().startsWith(service.base) && r.method() !== 'OPTIONS') {
      serviceRequests.push(new URL(r.url()).pathname);
    }
  });
});

after(async () => {
  await browser?.close();
  await service?.stop();
  await site?.close();
});

function bigCamel(text) {
  return text.replace(/(^|_)([a-z])/g, (_m, _s, c) => c.toUpperCase());
}

const rows = () => page.locator('.resultsTable tbody tr');
const cell = (row, i) => rows().nth(row).locator('td').nth(i);

async function search(phrase) {
  const box = page.getByPlaceholder('输入变量名');
  await box.fill(phrase);
  await box.press('Enter');
  await page.locator('.loadingOverlay').waitFor({ state: 'detached' });
}

test('sign in, look up, switch style, copy, then lose the sign-in', { timeout: 180000 }, async (t) => {
  try {
    await page.goto(site.url);
    await page.waitForURL('**/login');

    // Sign in with the code from the outbox.
    await page.getByPlaceholder('手机号').fill(MOBILE);
    await page.getByRole('button', { name: '获取验证码' }).click();
    await page.getByRole('button', { name: /s后再获取$/ }).waitFor();
    const code = await readOutboxCode(service.dataDir, MOBILE);
    await page.getByPlaceholder('验证码').fill(code);
    await page.getByRole('button', { name: '登录' }).click();
    await page.waitForURL((u) => u.pathname === '/');

    // Look up a Chinese phrase; the default style is underscores.
    await search('用户名');
    await rows().first().waitFor();
    const received = (await cell(0, 0).textContent()).trim();
    assert.match(received, /^[a-z0-9_]+$/, `first name ${received}`);
    const allBefore = Number(await cell(0, 2).textContent());
    // The 项目 column shows only while "named_domain" is not "0"; a new account's preferences
    // may arrive before or after the page reads it, so both layouts are valid here.
    const hasDomain = (await page.locator('.resultsTable th', { hasText: '项目' }).count()) > 0;
    const domainBefore = hasDomain ? Number(await cell(0, 3).textContent()) : 0;

    // 大驼峰: shown at once, remembered in the settings file.
    await page.getByRole('button', { name: '大驼峰' }).click();
    const shown = (await cell(0, 0).textContent()).trim();
    assert.equal(shown, bigCamel(received));
    const host = await readFakeHost(page);
    assert.equal(host.config.name_method, '2');

    // Copy: the clipboard holds the name as shown, both counts rise.
    await rows().first().getByRole('button', { name: 'copy' }).click();
    await waitFor(async () => Number(await cell(0, 2).textContent()) === allBefore + 1, {
      what: 'the copy count to rise',
    });
    if (hasDomain) assert.equal(Number(await cell(0, 3).textContent()), domainBefore + 1);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), shown);

    // The flag lapses with the token: the next look-up refreshes it first and still works.
    await waitFor(
      () =>
        page.evaluate(() => {
          const r = JSON.parse(localStorage.getItem('sys_token_valid') ?? 'null');
          return !r || r.expires <= Date.now();
        }),
      { timeoutMs: (TOKEN_TTL + 10) * 1000, what: 'the token flag to lapse' },
    );
    const refreshesBefore = serviceRequests.filter((p) => p.endsWith('/auth/refresh_token')).length;
    await search('用户名');
    await rows().first().waitFor();
    const refreshes = serviceRequests.filter((p) => p.endsWith('/auth/refresh_token')).length;
    assert.ok(refreshes > refreshesBefore, 'a refresh went out');
    assert.equal(page.url(), site.url);

    // A token the service no longer accepts while the flag still says valid: a 403 leads to
    // the sign-in page.
    await page.evaluate(() => {
      const record = JSON.parse(localStorage.getItem('sys_token'));
      const [header, payload] = record.data.split('.');
      record.data = `${header}.${payload}.${'A'.repeat(43)}`;
      localStorage.setItem('sys_token', JSON.stringify(record));
      const valid = { expires: Date.now() + 3600 * 1000, data: '1' };
      localStorage.setItem('sys_token_valid', JSON.stringify(valid));
    });
    await page.getByPlaceholder('输入变量名').fill('名字');
    await page.getByPlaceholder('输入变量名').press('Enter');
    await page.waitForURL('**/login');
    // The 403 path changes no entry (a failed refresh would have removed the account).
    const uid = await page.evaluate(() => localStorage.getItem('sys_uid'));
    assert.ok(uid && JSON.parse(uid).data, 'the account entries stay');
    assert.ok(serviceRequests.every((p) => p.startsWith('//api/v1/')), serviceRequests.join(' '));
  } catch (err) {
    t.diagnostic(consoleLines.join('\n'));
    t.diagnostic(service.output());
    throw err;
  }
});
