// Preferences saved on the settings page reach both the host settings file and the service,
// and come back after a reload.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { installFakeHost, readFakeHost } from './fakehost.mjs';
import { collectConsole, launchBrowser, startService, startStatic } from './lib.mjs';
import { openSettingsTab, serviceConfig, signIn, toast } from './settings_helpers.mjs';

let site;
let service;
let browser;
let page;
let consoleLines;

before(async () => {
  site = await startStatic();
  service = await startService({ corsOrigins: [site.origin] });
  browser = await launchBrowser();
  await installFakeHost(browser.context);
  page = await browser.context.newPage();
  consoleLines = collectConsole(page);
});

after(async () => {
  await browser?.close();
  await service?.stop();
  await site?.close();
});

const history = () => page.getByRole('spinbutton', { name: '历史数据数量' });
const ai = () => page.getByRole('spinbutton', { name: 'AI生成数量' });
const autoUpdate = () => page.getByRole('checkbox', { name: '自动更新' });

test('saved preferences persist locally and on the service', { timeout: 300000 }, async (t) => {
  try {
    await page.goto(site.url);
    await signIn(page, service, '13900000011');
    await openSettingsTab(page);
    // The new account's defaults came from the service at sign-in.
    assert.equal(await history().inputValue(), '5');
    assert.equal(await autoUpdate().isChecked(), false);

    await history().fill('7');
    await ai().fill('3');
    await autoUpdate().check();
    await page.getByRole('button', { name: '保存' }).click();
    await toast(page, '保存成功');

    const saved = { history_count: '7', ai_count: '3', is_auto_update: '1' };
    const local = (await readFakeHost(page)).config;
    assert.deepEqual(
      { history_count: local.history_count, ai_count: local.ai_count, is_auto_update: local.is_auto_update },
      saved,
    );
    const remote = await serviceConfig(page, service);
    assert.deepEqual(
      { history_count: remote.history_count, ai_count: remote.ai_count, is_auto_update: remote.is_auto_update },
      saved,
    );
    // Each preference was written without expiry.
    const writes = (await readFakeHost(page)).calls.filter(
      (c) => c.path === 'config.ConfigManager.WriteConfig',
    );
    assert.ok(writes.every((c) => c.args[2] === 0));

    // A new opening of the page reads them back from the settings file.
    await page.reload();
    await page.waitForURL('**/setting');
    await page.getByRole('tab', { name: '设置' }).click();
    await page.waitForFunction(() => {
      const input = document.querySelector('input[aria-label="历史数据数量"]');
      return input && input.value === '7';
    });
    assert.equal(await ai().inputValue(), '3');
    assert.equal(await autoUpdate().isChecked(), true);

    if (process.env.VANTREL_SCREENSHOT_DIR) {
      await page.screenshot({ path: `${process.env.VANTREL_SCREENSHOT_DIR}/settings-tab.png` });
      await page.getByRole('tab', { name: '用户' }).click();
      await page.screenshot({ path: `${process.env.VANTREL_SCREENSHOT_DIR}/settings-user.png` });
      await page.getByRole('tab', { name: '关于' }).click();
      await page.getByText('软件名称：').waitFor();
      await page.screenshot({ path: `${process.env.VANTREL_SCREENSHOT_DIR}/settings-about.png` });
    }
  } catch (err) {
    t.diagnostic(consoleLines.join('\n'));
    t.diagnostic(service.output());
    throw err;
  }
});
