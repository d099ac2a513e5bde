import type { UserConfig } from './apiTypes';
import { GetUserConfig, updateUserConfig } from './userService';
import { fakeHost } from '../testing/fakeHost';
import { pointClientsAt, withLoopbackService } from '../testing/loopback';

const h = withLoopbackService({ signedIn: true });

const LOCAL: UserConfig = {
  named_domain: '3',
  history_count: '4',
  ai_count: '5',
  match_type: 'm',
  return_order: 'r',
  name_method: '2',
  is_auto_update: '1',
};
const REMOTE: UserConfig = {
  named_domain: '12',
  history_count: '7',
  ai_count: '8',
  match_type: 'M',
  return_order: 'R',
  name_method: '3',
  is_auto_update: '0',
};
const WRITE_ORDER = [
  'named_domain',
  'history_count',
  'ai_count',
  'match_type',
  'return_order',
  'name_method',
  'is_auto_update',
];

function storeLocally(config: Partial<UserConfig>) {
  for (const [k, v] of Object.entries(config)) fakeHost().config.set(k, v);
}

const writes = () =>
  vi.mocked(fakeHost().host.config.ConfigManager.WriteConfig).mock.calls.map((c) => [...c]);

describe('GetUserConfig', () => {
  test('all seven local: no request, the local record', async () => {
    storeLocally(LOCAL);
    await expect(GetUserConfig()).resolves.toEqual(LOCAL);
    expect(h.service.requests).toHaveLength(0);
    expect(writes()).toEqual([]);
  });

  test('one gap: one GET, all seven rewritten in order, the service record returned', async () => {
    storeLocally({ ...LOCAL, return_order: '' });
    h.service.handle(() => ({ body: { code: 0, data: REMOTE } }));
    await expect(GetUserConfig()).resolves.toEqual(REMOTE);
    expect(h.service.requests.map((r) => [r.method, r.path])).toEqual([
      ['GET', '//api/v1/user/config'],
    ]);
    expect(writes()).toEqual(WRITE_ORDER.map((k) => [k, REMOTE[k as keyof UserConfig], 0]));
  });

  test('a gap and no service: the warning, false, nothing written', async () => {
    storeLocally({ ...LOCAL, ai_count: '' });
    pointClientsAt('http://127.0.0.1:1/');
    await expect(GetUserConfig()).resolves.toBe(false);
    expect(h.warn).toHaveBeenCalledWith('获取用户配置失败：API返回false');
    expect(h.toastError).toHaveBeenCalledWith('网络错误，请稍后再试！');
    expect(writes()).toEqual([]);
  });
});

describe('updateUserConfig', () => {
  test('an empty named_domain keeps its local value but reaches the service as ""', async () => {
    storeLocally({ named_domain: '3' });
    const edited = { ...REMOTE, named_domain: '' };
    await expect(updateUserConfig(edited)).resolves.toBe(true);
    expect(writes().map((w) => w[0])).toEqual(WRITE_ORDER.slice(1));
    expect(fakeHost().config.get('named_domain')).toBe('3');
    expect(JSON.parse(h.service.requests[0].body)).toEqual(edited);
    expect(h.service.requests[0].method).toBe('PUT');
    expect(h.toastSuccess).toHaveBeenCalledWith('保存成功');
  });

  test('refused by the service: local writes stay, no "保存成功"', async () => {
    h.service.handle(() => ({ body: { code: 1, message: '不行' } }));
    await expect(updateUserConfig(REMOTE)).resolves.toBe(false);
    expect(Object.fromEntries(fakeHost().config)).toEqual(REMOTE);
    expect(h.toastError).toHaveBeenCalledWith('不行');
    expect(h.toastSuccess).not.toHaveBeenCalled();
    expect(h.warn).toHaveBeenCalledWith('更新用户配置失败：API返回false');
  });

  test('local writes finish before the request goes out', async () => {
    const order: string[] = [];
    vi.mocked(fakeHost().host.config.ConfigManager.WriteConfig).mockImplementation(
      async (key: string) => {
        await new Promise((r) => setTimeout(r, 5));
        order.push(key);
        return true;
      },
    );
    h.service.handle(() => {
      order.push('PUT');
      return { body: { code: 0, data: true } };
    });
    await updateUserConfig(REMOTE);
    expect(order).toEqual([...WRITE_ORDER, 'PUT']);
  });
});
