import { Toast } from './toast';
import { getTrans } from './transService';
import { fakeHost } from '../testing/fakeHost';
import { withLoopbackService } from '../testing/loopback';

const h = withLoopbackService({ signedIn: true });

const logs = () => fakeHost().shell.log.mock.calls.map(([level, text]) => `${level} ${text}`);

test('an empty list is a result, not a failure', async () => {
  h.service.handle(() => ({ body: { code: 0, data: { trans_list: [] } } }));
  expect(await getTrans('a b')).toEqual([]);
  expect(logs()).toContain('info 开始获取翻译，短语: "a b"');
  expect(logs()).toContain('info 成功获取翻译，共0条结果');
});

test('data without trans_list gives false and an error line, no toast', async () => {
  const toast = vi.spyOn(Toast, 'error');
  h.service.handle(() => ({ body: { code: 0, data: { other: 1 } } }));
  expect(await getTrans('x')).toBe(false);
  expect(logs().some((l) => l.startsWith('error 获取翻译出错: '))).toBe(true);
  expect(toast).not.toHaveBeenCalled();
});
