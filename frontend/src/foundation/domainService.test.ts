import { createDomain, exitDomain, getDomainList, joinDomain } from './domainService';
import { withLoopbackService } from '../testing/loopback';

const h = withLoopbackService({ signedIn: true });

const ENTRY = { id: '12', nickname: '团队', invite_code: 'ABC123' };

test('joinDomain gives the entry nested under data.data and sends only invite_code', async () => {
  h.service.handle(() => ({ body: { code: 0, data: { data: ENTRY } } }));
  await expect(joinDomain('ABC123')).resolves.toEqual(ENTRY);
  expect(h.service.requests[0].path).toBe('//api/v1/domain/join');
  expect(JSON.parse(h.service.requests[0].body)).toEqual({ invite_code: 'ABC123' });
});

test('createDomain gives the reply data itself', async () => {
  h.service.handle(() => ({ body: { code: 0, data: ENTRY } }));
  await expect(createDomain({ nickname: '团队', description: '' })).resolves.toEqual(ENTRY);
});

test('getDomainList without domains_list: error line, its toast, false', async () => {
  h.service.handle(() => ({ body: { code: 0, data: { other: [] } } }));
  await expect(getDomainList()).resolves.toBe(false);
  expect(
    h.error.mock.calls.some((call: unknown[]) => String(call[0]).startsWith('获取域列表失败: ')),
  ).toBe(true);
  expect(h.toastError).toHaveBeenCalledTimes(1);
  expect(String(h.toastError.mock.calls[0][0])).toMatch(/^获取域列表失败:\S/);
});

test('exitDomain refused: the warning and false', async () => {
  h.service.handle(() => ({ body: { code: 0, data: null } }));
  await expect(exitDomain('12')).resolves.toBe(false);
  expect(h.warn).toHaveBeenCalledWith('退出域失败：API返回false');
  expect(h.service.requests[0].method).toBe('DELETE');
  expect(JSON.parse(h.service.requests[0].body)).toEqual({ id: '12' });
});
