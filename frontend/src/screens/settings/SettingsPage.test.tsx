import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router-dom';
import type { DomainEntry, UserConfig } from '../../foundation/apiTypes';
import * as domainService from '../../foundation/domainService';
import { Toast } from '../../foundation/toast';
import { fakeHost } from '../../testing/fakeHost';
import * as userService from '../../foundation/userService';
import { maskMobile } from './maskMobile';
import { SettingsPage } from './SettingsPage';

// antd under jsdom is slow on a busy machine.
vi.setConfig({ testTimeout: 60_000 });
const user = userEvent.setup({ delay: null });

vi.mock('../../foundation/userService', () => ({
  GetUserInfo: vi.fn(),
  GetUserConfig: vi.fn(),
  updateUserConfig: vi.fn(),
}));
vi.mock('../../foundation/domainService', () => ({
  getDomainList: vi.fn(),
  createDomain: vi.fn(),
  joinDomain: vi.fn(),
  exitDomain: vi.fn(),
}));
vi.mock('../../foundation/authService', () => ({ logout: vi.fn(async () => true) }));

const CONFIG: UserConfig = {
  named_domain: '12',
  history_count: '3',
  ai_count: '5',
  match_type: 'm',
  return_order: 'r',
  name_method: '2',
  is_auto_update: '1',
};
const DOMAINS: DomainEntry[] = [
  { id: '0', nickname: '默认项目', invite_code: 'ZERO00' },
  { id: '12', nickname: '团队', invite_code: 'TEAM12' },
];

let clipboardWrite: ReturnType<typeof vi.fn>;

function mockLoads(config: UserConfig | false = CONFIG, domains: DomainEntry[] = DOMAINS) {
  vi.mocked(userService.GetUserInfo).mockResolvedValue({
    uid: '42',
    username: 'n',
    mobile: '13800138000',
    desc: '',
    invite_code: 'ME0042',
    created_at: '',
    invitee_count: '2',
  });
  vi.mocked(userService.GetUserConfig).mockResolvedValue(config);
  vi.mocked(domainService.getDomainList).mockResolvedValue(domains);
  vi.mocked(userService.updateUserConfig).mockResolvedValue(true);
}

beforeEach(() => {
  vi.mocked(domainService.exitDomain).mockReset();
  vi.mocked(domainService.joinDomain).mockReset();
  vi.mocked(userService.updateUserConfig).mockReset();
  vi.spyOn(Toast, 'success').mockImplementation(() => {});
  vi.spyOn(Toast, 'error').mockImplementation(() => {});
  clipboardWrite = vi.fn(async () => {});
  Object.defineProperty(navigator, 'clipboard', {
    value: { writeText: clipboardWrite },
    configurable: true,
  });
});

async function openSettingsTab() {
  render(
    <MemoryRouter>
      <SettingsPage />
    </MemoryRouter>,
  );
  await waitFor(() => expect(domainService.getDomainList).toHaveBeenCalled());
  await user.click(screen.getByRole('tab', { name: '设置' }));
}

const inviteRow = () => screen.getByText('项目邀请码：').parentElement!;
const selectedLabel = () =>
  document.querySelector('.projectSelect')!.textContent!.replace(/\s+/g, '');

async function openProjectList() {
  fireEvent.mouseDown(within(document.querySelector('.projectSelect')!).getByRole('combobox'));
  return await screen.findByRole('listbox');
}

function savedConfig(): UserConfig {
  return vi.mocked(userService.updateUserConfig).mock.calls.at(-1)![0];
}

test('maskMobile masks only exactly eleven digits', () => {
  expect(
    ['13800138000', '1380013800', '138001380001', '1380013800a', '+8613800138', ''].map(maskMobile),
  ).toEqual(['138****8000', '1380013800', '138001380001', '1380013800a', '+8613800138', '']);
});

test('the project named in the preferences is shown with its own invite code', async () => {
  mockLoads();
  await openSettingsTab();
  await waitFor(() => expect(selectedLabel()).toBe('团队'));
  expect(within(inviteRow()).getByText('TEAM12')).toBeInTheDocument();
  expect(userService.GetUserInfo).toHaveBeenCalledBefore(vi.mocked(userService.GetUserConfig));
});

test('preferences that fail to load leave entry "0" current', async () => {
  mockLoads(false);
  await openSettingsTab();
  await waitFor(() => expect(selectedLabel()).toBe('默认项目'));
  expect(within(inviteRow()).getByText('ZERO00')).toBeInTheDocument();
});

test('every entry but "0" can be left; leaving resets the project and "保存" sends ""', async () => {
  mockLoads(CONFIG, [...DOMAINS, { id: '31', nickname: '别组', invite_code: 'OTHER31' }]);
  vi.mocked(domainService.exitDomain).mockResolvedValue(true);
  await openSettingsTab();
  await waitFor(() => expect(selectedLabel()).toBe('团队'));
  await openProjectList();
  const options = [...document.querySelectorAll<HTMLElement>('.projectOption')];
  expect(options.map((o) => within(o).queryByLabelText('退出项目') !== null)).toEqual([
    false,
    true,
    true,
  ]);

  // Leaving another project than the current one: the click does not choose that entry.
  await user.click(within(options[2]).getByLabelText('退出项目'));
  const dialog = await screen.findByRole('dialog');
  expect(selectedLabel()).toBe('团队');
  expect(dialog.querySelector('.ant-modal-confirm-title')).toHaveTextContent('退出项目');
  expect(within(dialog).getByText('确定要退出项目吗？')).toBeInTheDocument();
  await user.click(within(dialog).getByRole('button', { name: 'OK' }));

  expect(domainService.exitDomain).toHaveBeenCalledWith('31');
  await waitFor(() => expect(within(inviteRow()).queryByText('TEAM12')).toBeNull());
  expect(selectedLabel()).toBe('默认项目');
  expect(within(inviteRow()).queryByText('ZERO00')).toBeNull();
  await openProjectList();
  expect(document.querySelectorAll('.projectOption')).toHaveLength(2);

  await user.click(screen.getByRole('button', { name: '保存' }));
  expect(savedConfig()).toEqual({ ...CONFIG, named_domain: '' });
});

test('the About tab is third and looks the version up only once shown', async () => {
  mockLoads();
  await openSettingsTab();
  const version = fakeHost().host.update.UpdaterService.Version;
  expect(version).not.toHaveBeenCalled();
  await user.click(screen.getByRole('tab', { name: '关于' }));
  expect(screen.getAllByRole('tab').map((tab) => tab.textContent)).toEqual([
    '用户',
    '设置',
    '关于',
  ]);
  await waitFor(() => expect(version).toHaveBeenCalledTimes(1));
  expect(await screen.findByText('v1.0.0')).toBeInTheDocument();
});

test('joining appends the project and makes it current; the dialog keeps its text', async () => {
  mockLoads();
  const joined = { id: '31', nickname: '新组', invite_code: 'NEW031' };
  vi.mocked(domainService.joinDomain).mockResolvedValue(joined);
  await openSettingsTab();
  await waitFor(() => expect(selectedLabel()).toBe('团队'));

  await user.click(screen.getByLabelText('添加项目'));
  await user.type(await screen.findByPlaceholderText('项目邀请码'), 'NEW031');
  await user.click(screen.getByRole('button', { name: 'OK' }));

  expect(domainService.joinDomain).toHaveBeenCalledWith('NEW031');
  await waitFor(() => expect(selectedLabel()).toBe('新组'));
  expect(within(inviteRow()).getByText('NEW031')).toBeInTheDocument();
  await openProjectList();
  expect(
    [...document.querySelectorAll('.projectOption')].map((o) => o.textContent!.trim()),
  ).toEqual(['默认项目', '团队', '新组']);
  expect(userService.updateUserConfig).not.toHaveBeenCalled();

  await user.click(screen.getByLabelText('添加项目'));
  expect(screen.getByPlaceholderText('项目邀请码')).toHaveValue('NEW031');
});

test('unloaded counts show empty inputs; only whole numbers 1-10 are kept', async () => {
  mockLoads({ ...CONFIG, history_count: '', is_auto_update: '' });
  await openSettingsTab();
  await waitFor(() => expect(selectedLabel()).toBe('团队'));
  const history = screen.getByLabelText('历史数据数量');
  expect(history).toHaveValue('');
  expect(screen.getByLabelText('自动更新')).not.toBeChecked();

  await user.type(history, '7');
  const ai = screen.getByLabelText('AI生成数量');
  // Emptied: nothing is stored and the input shows the kept value again.
  await user.clear(ai);
  await act(async () => ai.blur());
  expect(ai).toHaveValue('5');
  await user.click(screen.getByLabelText('自动更新'));
  await user.click(screen.getByRole('button', { name: '保存' }));
  expect(savedConfig()).toMatchObject({ history_count: '7', ai_count: '5', is_auto_update: '1' });

  // A fraction keeps only the whole number typed before it, and shows what is kept.
  await user.clear(ai);
  await user.type(ai, '2.5');
  await act(async () => ai.blur());
  await user.click(screen.getByRole('button', { name: '保存' }));
  expect(savedConfig().ai_count).toBe('2');
  expect(ai).toHaveValue('2');
});

test('copying with no project invite code puts "" on the clipboard', async () => {
  mockLoads(CONFIG, []);
  await openSettingsTab();
  await user.click(screen.getByLabelText('复制项目邀请码'));
  await waitFor(() => expect(Toast.success).toHaveBeenCalledWith('复制成功'));
  expect(clipboardWrite).toHaveBeenCalledWith('');
});

test('a refused clipboard write shows "复制失败"', async () => {
  mockLoads();
  clipboardWrite.mockRejectedValue(new Error('denied'));
  await openSettingsTab();
  await user.click(screen.getByRole('tab', { name: '用户' }));
  expect(screen.getByText('138****8000')).toBeInTheDocument();
  await user.click(screen.getByLabelText('复制邀请码'));
  await waitFor(() => expect(Toast.error).toHaveBeenCalledWith('复制失败'));
  expect(clipboardWrite).toHaveBeenCalledWith('ME0042');
});
