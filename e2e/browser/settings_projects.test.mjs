// Two accounts share a project through its invite code; a copy made by one raises the
// project count that the other sees for the same phrase.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { installFakeHost, readFakeHost } from './fakehost.mjs';
import { collectConsole, launchBrowser, startService, startStatic, waitFor } from './lib.mjs';
import {
  chosenProject,
  openSettingsTab,
  projectInviteCode,
  serviceConfig,
  signIn,
  toast,
} from './settings_helpers.mjs';

const PHRASE = '用户名';
const PROJECT = '命名小组';

// Each account gets its own origin, so the two pages keep separate stores.
let siteA;
let siteB;
let service;
let browser;

before(async () => {
  siteA = await startStatic();
  siteB = await startStatic();
  service = await startService({ corsOrigins: [siteA.origin, siteB.origin] });
  browser = await launchBrowser();
  for (const site of [siteA, siteB]) {
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], {
      origin: site.origin,
    });
  }
  await installFakeHost(browser.context);
});

after(async () => {
  await browser?.close();
  await service?.stop();
  await siteA?.close();
  await siteB?.close();
});

async function openAs(site, mobile, pages) {
  const page = await browser.context.newPage();
  page.lines = collectConsole(page);
  pages.push(page);
  await page.goto(site.url);
  await signIn(page, service, mobile);
  return page;
}

const rows = (page) => page.locator('.resultsTable tbody tr');

/** The shown rows as {name, all, project}. */
async function lookUp(page, phrase) {
  const box = page.getByPlaceholder('输入变量名');
  await box.fill(phrase);
  await box.press('Enter');
  await page.locator('.loadingOverlay').waitFor({ state: 'detached' });
  await rows(page).first().waitFor();
  const header = await page.locator('.resultsTable thead th').allTextContents();
  assert.ok(header.includes('项目'), `project column shown: ${header.join('|')}`);
  return page.evaluate(() =>
    [...document.querySelectorAll('.resultsTable tbody tr')].map((tr) => {
      const td = tr.querySelectorAll('td');
      return { name: td[0].textContent.trim(), all: +td[2].textContent, project: +td[3].textContent };
    }),
  );
}

test('create, join, save as current, and share copy counts', { timeout: 300000 }, async (t) => {
  let a;
  let b;
  const pages = [];
  try {
    // A creates the project: it is appended, made current, and its invite code shows.
    a = await openAs(siteA, '13900000001', pages);
    await openSettingsTab(a);
    await a.getByRole('button', { name: '添加项目' }).click();
    await a.getByRole('tab', { name: '新建项目' }).click();
    await a.getByPlaceholder('项目名称').fill(PROJECT);
    await a.getByPlaceholder('项目描述').fill('端到端测试');
    await a.getByRole('button', { name: 'OK' }).click();
    await waitFor(async () => (await chosenProject(a)) === PROJECT, { what: 'A current project' });
    const inviteCode = await projectInviteCode(a);
    assert.match(inviteCode, /^\S+$/, 'an invite code shows');
    await a.getByRole('button', { name: '保存' }).click();
    await toast(a, '保存成功');
    const projectId = (await serviceConfig(a, service)).named_domain;
    assert.notEqual(projectId, '0');
    assert.equal((await readFakeHost(a)).config.named_domain, projectId);

    // B joins with that code and saves it as current.
    b = await openAs(siteB, '13900000002', pages);
    await openSettingsTab(b);
    await b.getByRole('button', { name: '添加项目' }).click();
    await b.getByPlaceholder('项目邀请码').fill(inviteCode);
    await b.getByRole('button', { name: 'OK' }).click();
    await waitFor(async () => (await chosenProject(b)) === PROJECT, { what: 'B current project' });
    assert.equal(await projectInviteCode(b), inviteCode);
    await b.getByRole('button', { name: '保存' }).click();
    await toast(b, '保存成功');
    assert.equal((await serviceConfig(b, service)).named_domain, projectId);
    assert.equal((await readFakeHost(b)).config.named_domain, projectId);

    // A copies the first name for the phrase. A hidden tab does not paint, so bring each
    // page forward before using it.
    await a.bringToFront();
    await a.getByRole('button', { name: '返回主页' }).click();
    await a.waitForURL((u) => u.pathname === '/');
    const seenByA = await lookUp(a, PHRASE);
    const copied = seenByA[0];
    await rows(a).first().getByRole('button', { name: 'copy' }).click();
    await toast(a, '复制成功');

    // B looks the same phrase up and sees the project count raised by A's copy.
    await b.bringToFront();
    await b.getByRole('button', { name: '返回主页' }).click();
    await b.waitForURL((u) => u.pathname === '/');
    const seenByB = await lookUp(b, PHRASE);
    const same = seenByB.find((r) => r.name === copied.name);
    assert.ok(same, `B sees ${copied.name} among ${seenByB.map((r) => r.name).join(', ')}`);
    assert.equal(same.project, copied.project + 1);
    assert.equal(same.all, copied.all + 1);
  } catch (err) {
    for (const p of pages) t.diagnostic(p.lines.join('\n'));
    t.diagnostic(service.output());
    throw err;
  }
});
