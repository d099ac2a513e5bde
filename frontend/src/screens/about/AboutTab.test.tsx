import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { LatestVersionInfo } from '../../foundation/hostBridge';
import { Toast } from '../../foundation/toast';
import { fakeHost } from '../../testing/fakeHost';
import { AboutTab } from './AboutTab';
import { SITE_URL } from './aboutInfo';

vi.setConfig({ testTimeout: 60_000 });
const user = userEvent.setup({ delay: null });

const svc = () => fakeHost().host.update.UpdaterService;
const writeConfig = () => vi.mocked(fakeHost().host.config.ConfigManager.WriteConfig);

function offer(version: string) {
  vi.mocked(svc().GetLatestVersionInfo).mockResolvedValue({ version } as LatestVersionInfo);
}

async function renderTab() {
  render(<AboutTab />);
  await screen.findByText('v1.0.0');
  // Let the lookup's remaining steps settle.
  await act(async () => {});
}

const link = () => document.querySelector('.updateLink');

beforeEach(() => {
  vi.spyOn(Toast, 'success').mockImplementation(() => {});
  vi.spyOn(Toast, 'error').mockImplementation(() => {});
});

test('a cached version equal to the running one: no link, no request', async () => {
  fakeHost().config.set('new_version', 'v1.0.0');
  await renderTab();
  expect(svc().GetLatestVersionInfo).not.toHaveBeenCalled();
  expect(link()).toBeNull();
});

test('nothing cached, the site offers the running version: no link, cached for 1440 minutes', async () => {
  offer('v1.0.0');
  await renderTab();
  await waitFor(() => expect(writeConfig()).toHaveBeenCalledWith('new_version', 'v1.0.0', 1440));
  expect(link()).toBeNull();
});

test.each([['v1.1.0'], ['1.0.0']])(
  'offered %s differs from v1.0.0 and shows as the link',
  async (v) => {
    offer(v);
    await renderTab();
    expect(
      await screen.findByRole('button', { name: new RegExp(v.replace(/\./g, '\\.')) }),
    ).toBeInTheDocument();
    expect(writeConfig()).toHaveBeenCalledWith('new_version', v, 1440);
  },
);

test('a cached other version is offered without asking the site', async () => {
  fakeHost().config.set('new_version', 'v2.0.0');
  await renderTab();
  expect(await screen.findByText('v2.0.0')).toBeInTheDocument();
  expect(svc().GetLatestVersionInfo).not.toHaveBeenCalled();
  expect(link()).toHaveTextContent('v2.0.0');
});

test('a failing lookup leaves one console line and the running version', async () => {
  const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.mocked(svc().GetLatestVersionInfo).mockRejectedValue('site unreachable');
  await renderTab();
  await waitFor(() => expect(consoleError).toHaveBeenCalledTimes(1));
  expect(consoleError).toHaveBeenCalledWith('Failed to fetch version info:', 'site unreachable');
  expect(screen.getByText('v1.0.0')).toBeInTheDocument();
  expect(link()).toBeNull();
});

test('closing the overlay during the update: the toast still follows', async () => {
  offer('v1.1.0');
  let finish: () => void = () => {};
  vi.mocked(svc().UpdateSelf).mockImplementation(
    () => new Promise((resolve) => (finish = () => resolve(null))),
  );
  await renderTab();
  await user.click(await screen.findByRole('button', { name: /v1\.1\.0/ }));
  expect(screen.getByText('更新中...')).toBeInTheDocument();
  await user.click(screen.getByRole('button', { name: /close/ }));
  expect(screen.queryByText('更新中...')).toBeNull();
  await act(async () => finish());
  expect(Toast.success).toHaveBeenCalledWith('更新成功，重启应用后生效');
});

test('a failed update: its toast, the overlay gone, the link kept', async () => {
  offer('v1.1.0');
  vi.mocked(svc().UpdateSelf).mockRejectedValue('boom');
  await renderTab();
  await user.click(await screen.findByRole('button', { name: /v1\.1\.0/ }));
  await waitFor(() => expect(Toast.error).toHaveBeenCalledWith('更新失败，请稍后再试'));
  expect(screen.queryByText('更新中...')).toBeNull();
  expect(screen.getByRole('button', { name: /v1\.1\.0/ })).toBeInTheDocument();
});

test('the site link opens in the system browser', async () => {
  fakeHost().config.set('new_version', 'v1.0.0');
  await renderTab();
  const a = screen.getByRole('link', { name: SITE_URL });
  expect(a).toHaveAttribute('target', '_blank');
  expect(a).toHaveAttribute('rel', 'noopener noreferrer');
  await user.click(a);
  expect(fakeHost().shell.openExternal).toHaveBeenCalledWith(SITE_URL);
});
