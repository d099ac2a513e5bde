import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { LocalStore } from '../../foundation/localStore';
import { Toast } from '../../foundation/toast';
import { fakeHost } from '../../testing/fakeHost';
import { makeToken, pointClientsAt, startLoopback, type Loopback } from '../../testing/loopback';
import { NamingPage } from './NamingPage';

let service: Loopback;
let events: string[];
let writeText: ReturnType<typeof vi.fn>;

beforeAll(async () => {
  service = await startLoopback();
});
afterAll(() => service.close());

const ROWS = [
  { id: 11, translation: 'user_name', meaning: '用户名', all_copied: '41', domain_copied: '3' },
  { id: 12, translation: 'userName', meaning: '用户的名字', all_copied: '0', domain_copied: '0' },
];

beforeEach(() => {
  pointClientsAt(service.url);
  service.requests.length = 0;
  events = [];
  service.handle((req) => {
    if (req.path.startsWith('//api/v1/trans?'))
      return { body: { code: 0, data: { trans_list: ROWS } } };
    events.push('report ' + req.body);
    return { body: { code: 0, data: true } };
  });
  writeText = vi.fn(async (text: string) => {
    events.push('clipboard ' + text);
  });
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  LocalStore.setItem('sys_uid', 'u1');
  LocalStore.getUuid();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  LocalStore.setToken(makeToken({ exp: Math.floor(Date.now() / 1000) + 3600 }));
  vi.spyOn(Toast, 'success').mockImplementation(() => {});
  vi.spyOn(Toast, 'error').mockImplementation(() => {});
});

function renderPage() {
  return render(
    <MemoryRouter initialEntries={['/']}>
      <Routes>
        <Route path="/" element={<NamingPage />} />
        <Route path="/setting" element={<div>settings here</div>} />
        <Route path="/login" element={<div>login here</div>} />
      </Routes>
    </MemoryRouter>,
  );
}

const box = () => screen.getByPlaceholderText('输入变量名');
const transRequests = () => service.requests.filter((r) => r.path.startsWith('//api/v1/trans?'));
const names = () =>
  screen
    .queryAllByRole('row')
    .slice(1)
    .map((row) => within(row).queryAllByRole('cell')[0]?.textContent);

async function search(text: string) {
  await userEvent.clear(box());
  if (text !== '') await userEvent.type(box(), text);
  await userEvent.keyboard('{Enter}');
  await waitFor(() => expect(screen.queryByText('加载中...')).not.toBeInTheDocument());
}

const titles = (root: HTMLElement) =>
  [...root.querySelectorAll('thead th')].map((th) => th.textContent).filter((t) => t !== '');

test('before any search: the column titles over "No data"; "项目" only while named_domain ≠ "0"', async () => {
  const first = renderPage();
  expect(await screen.findByText('No data', { selector: '.ant-empty-description' })).toBeVisible();
  await waitFor(() =>
    expect(titles(first.container)).toEqual(['命名', '含义', '全部', '项目', '操作']),
  );
  first.unmount();
  fakeHost().config.set('named_domain', '0');
  const second = renderPage();
  await waitFor(() =>
    expect(fakeHost().host.config.ConfigManager.ReadConfig).toHaveBeenCalledTimes(4),
  );
  expect(titles(second.container)).toEqual(['命名', '含义', '全部', '操作']);
});

test('the stored style shapes the names; a new style rebuilds them and is written without waiting', async () => {
  fakeHost().config.set('name_method', '2');
  renderPage();
  await waitFor(() => expect(screen.getByText('大驼峰')).toHaveStyle({ color: 'rgb(0, 0, 255)' }));
  await search('user name');
  expect(transRequests().map((r) => r.path)).toEqual(['//api/v1/trans?phrase=user+name']);
  expect(names()).toEqual(['UserName', 'UserName']);

  await userEvent.click(screen.getByText('小驼峰'));
  expect(names()).toEqual(['userName', 'userName']);
  await userEvent.click(screen.getByText('下划线'));
  expect(names()).toEqual(['user_name', 'user_name']);
  expect(screen.getByText('大驼峰')).not.toHaveStyle({ color: 'rgb(0, 0, 255)' });
  expect(fakeHost().host.config.ConfigManager.WriteConfig).toHaveBeenLastCalledWith(
    'name_method',
    '1',
    0,
  );
});

test('an unknown stored style shows names as received with no button selected', async () => {
  fakeHost().config.set('name_method', '9');
  renderPage();
  await search('x');
  expect(names()).toEqual(['user_name', 'userName']);
  for (const label of ['下划线', '大驼峰', '小驼峰'])
    expect(screen.getByText(label)).not.toHaveStyle({ color: 'rgb(0, 0, 255)' });
});

test('copy reports first, then writes the shown name; counts rise and survive a style change', async () => {
  fakeHost().config.set('name_method', '2');
  renderPage();
  await search('用户名');
  const row = () => screen.getAllByRole('row')[1];
  expect(within(row()).getByText('41')).toBeInTheDocument();
  await userEvent.click(within(row()).getByRole('button', { name: 'copy' }));
  await waitFor(() => expect(Toast.success).toHaveBeenCalledWith('复制成功'));
  expect(events).toEqual(['report {"id":11}', 'clipboard UserName']);
  expect(within(row()).getByText('42')).toBeInTheDocument();
  expect(within(row()).getByText('4')).toBeInTheDocument();
  await userEvent.click(screen.getByText('小驼峰'));
  expect(within(row()).getByText('42')).toBeInTheDocument();
  expect(within(row()).getByText('4')).toBeInTheDocument();
});

test('a failed report leaves the clipboard and the counts alone', async () => {
  renderPage();
  await search('用户名');
  service.handle(() => ({ body: { code: 5, message: '不行' } }));
  const row = screen.getAllByRole('row')[1];
  await userEvent.click(within(row).getByRole('button', { name: 'copy' }));
  await waitFor(() => expect(Toast.error).toHaveBeenCalledWith('复制失败'));
  expect(writeText).not.toHaveBeenCalled();
  expect(within(row).getByText('41')).toBeInTheDocument();
});

test('a failing clipboard write shows 复制失败 and changes no count', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  writeText.mockRejectedValue(new Error('denied'));
  renderPage();
  await search('用户名');
  const row = screen.getAllByRole('row')[1];
  await userEvent.click(within(row).getByRole('button', { name: 'copy' }));
  await waitFor(() => expect(Toast.error).toHaveBeenCalledWith('复制失败'));
  expect(within(row).getByText('41')).toBeInTheDocument();
  expect(console.error).toHaveBeenCalledWith('复制时出错:', expect.any(Error));
});

test('empty searches send nothing; the same phrase again asks again; clear empties the table', async () => {
  const { container } = renderPage();
  await search('');
  await userEvent.click(screen.getByRole('button', { name: 'search' }));
  await waitFor(() => expect(screen.queryByText('加载中...')).not.toBeInTheDocument());
  expect(transRequests()).toHaveLength(0);

  await search('  ');
  await search('  ');
  expect(transRequests().map((r) => r.path)).toEqual([
    '//api/v1/trans?phrase=++',
    '//api/v1/trans?phrase=++',
  ]);
  expect(names()).toHaveLength(2);

  await userEvent.click(container.querySelector('.ant-input-clear-icon')!);
  await waitFor(() =>
    expect(screen.getByText('No data', { selector: '.ant-empty-description' })).toBeInTheDocument(),
  );
  expect(transRequests()).toHaveLength(2);
});

test('the overlay shows while a load runs', async () => {
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  service.handle(async () => {
    await held;
    return { body: { code: 0, data: { trans_list: ROWS } } };
  });
  renderPage();
  await userEvent.type(box(), 'a{Enter}');
  expect(await screen.findByText('加载中...')).toHaveClass('loadingOverlay');
  release();
  await waitFor(() => expect(screen.queryByText('加载中...')).not.toBeInTheDocument());
  expect(names()).toHaveLength(2);
});

test('the gear opens the settings page', async () => {
  renderPage();
  await userEvent.click(screen.getByRole('button', { name: 'settings' }));
  expect(await screen.findByText('settings here')).toBeInTheDocument();
});

test('without a sign-in the page gives way to the sign-in page', async () => {
  localStorage.clear();
  renderPage();
  expect(await screen.findByText('login here')).toBeInTheDocument();
});
