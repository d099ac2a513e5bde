import { createDomain, exitDomain, getDomainList, joinDomain } from './domainService';
import { LocalStore } from './localStore';
import { Toast } from './toast';
import { makeToken, pointClientsAt, startLoopback, type Loopback } from '../testing/loopback';

let service: Loopback;
let toastError: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;

beforeAll(async () => {
  service = await startLoopback();
});
afterAll(() => service.close());

beforeEach(() => {
  pointClientsAt(service.url);
  service.requests.length = 0;
  toastError = vi.spyOn(Toast, 'error').mockImplementation(() => {});
  vi.spyOn(Toast, 'success').mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  LocalStore.setItem('sys_uid', 'u1');
  LocalStore.getUuid();
  LocalStore.setToken(makeToken({ exp: Math.floor(Date.now() / 1000) + 3600 }));
});

const ENTRY = { id: '12', nickname: '团队', invite_code: 'ABC123' };

test('joinDomain gives the entry nested under data.data and sends only invite_code', async () => {
  service.handle(() => ({ body: { code: 0, data: { data: ENTRY } } }));
  await expect(joinDomain('ABC123')).resolves.toEqual(ENTRY);
  expect(service.requests[0].path).toBe('//api/v1/domain/join');
  expect(JSON.parse(service.requests[0].body)).toEqual({ invite_code: 'ABC123' });
});

test('createDomain gives the reply data itself', async () => {
  service.handle(() => ({ body: { code: 0, data: ENTRY } }));
  await expect(createDomain({ nickname: '团队', description: '' })).resolves.toEqual(ENTRY);
});

test('getDomainList without domains_list: error line, its toast, false', async () => {
  service.handle(() => ({ body: { code: 0, data: { other: [] } } }));
  await expect(getDomainList()).resolves.toBe(false);
  expect(
    error.mock.calls.some((call: unknown[]) => String(call[0]).startsWith('获取域列表失败: ')),
  ).toBe(true);
  expect(toastError).toHaveBeenCalledTimes(1);
  expect(String(toastError.mock.calls[0][0])).toMatch(/^获取域列表失败:\S/);
});

test('exitDomain refused: the warning and false', async () => {
  service.handle(() => ({ body: { code: 0, data: null } }));
  await expect(exitDomain('12')).resolves.toBe(false);
  expect(warn).toHaveBeenCalledWith('退出域失败：API返回false');
  expect(service.requests[0].method).toBe('DELETE');
  expect(JSON.parse(service.requests[0].body)).toEqual({ id: '12' });
});
