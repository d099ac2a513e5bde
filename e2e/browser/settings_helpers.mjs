// Steps the settings flows share: signing in through the sign-in page, opening the settings
// page, reading the service's own copy of the preferences.
import { readOutboxCode } from './lib.mjs';

/** Signs in on the page's sign-in page with the code from the service's outbox. */
export async function signIn(page, service, mobile) {
  await page.waitForURL('**/login');
  await page.getByPlaceholder('手机号').fill(mobile);
  await page.getByRole('button', { name: '获取验证码' }).click();
  await page.getByRole('button', { name: /s后再获取$/ }).waitFor();
  const code = await readOutboxCode(service.dataDir, mobile);
  await page.getByPlaceholder('验证码').fill(code);
  await page.getByRole('button', { name: '登录' }).click();
  await page.waitForURL((u) => u.pathname === '/');
}

/** From the naming page to the settings page's "设置" tab, once its loads have ended. */
export async function openSettingsTab(page) {
  const lists = page.waitForResponse((r) => r.url().endsWith('/v1/domain/list'));
  await page.getByRole('button', { name: 'settings' }).click();
  await page.waitForURL('**/setting');
  await lists;
  await page.getByRole('tab', { name: '设置' }).click();
}

/** The text of the "项目邀请码：" row's value. */
export async function projectInviteCode(page) {
  const row = page.locator('.rowPadding', { hasText: '项目邀请码：' });
  return (await row.locator('.valueCol').textContent()).trim();
}

/** The label the closed project select shows. */
export async function chosenProject(page) {
  return (await page.locator('.projectSelect').textContent()).trim();
}

/** Waits for a toast with this text. */
export async function toast(page, text) {
  await page.locator('.ant-message').getByText(text, { exact: true }).first().waitFor();
}

/** The preferences as the service holds them for the page's signed-in account. */
export async function serviceConfig(page, service) {
  const token = await page.evaluate(() => JSON.parse(localStorage.getItem('sys_token')).data);
  const res = await fetch(`${service.base}//api/v1/user/config`, {
    headers: { Authorization: token },
  });
  const body = await res.json();
  if (body.code !== 0) throw new Error(`config read refused: ${JSON.stringify(body)}`);
  return body.data;
}
