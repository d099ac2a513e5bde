import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { LocalStore } from '../../foundation/localStore';
import { fakeHost } from '../../testing/fakeHost';
import { AppShell } from './AppShell';

beforeEach(() => {
  window.history.replaceState(null, '', '/');
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

const pinIcon = () =>
  screen.getByRole('button', { name: 'pin' }).querySelector('.icon') as HTMLElement;

test('first start: not pinned, "is_top" now "0", on-top cleared once', async () => {
  render(<AppShell />);
  expect(fakeHost().shell.setAlwaysOnTop.mock.calls).toEqual([[false]]);
  expect(LocalStore.getItem('is_top')).toBe('0');
  expect(pinIcon().style.color).toBe('inherit');
  await userEvent.hover(screen.getByRole('button', { name: 'pin' }));
  expect(await screen.findByText('置顶')).toBeInTheDocument();
});

test('after a pinned restart the window is pinned before the page, then again by the title bar', async () => {
  LocalStore.setItem('is_top', '1');
  render(<AppShell />);
  expect(fakeHost().shell.setAlwaysOnTop.mock.calls).toEqual([[true], [true]]);
  expect(pinIcon().style.color).toBe('blue');
  await userEvent.hover(screen.getByRole('button', { name: 'pin' }));
  expect(await screen.findByText('取消置顶')).toBeInTheDocument();
});

test('the pin toggles and is remembered even when the shell fails', async () => {
  const err = vi.spyOn(console, 'error').mockImplementation(() => {});
  fakeHost().shell.setAlwaysOnTop.mockImplementation(() => Promise.reject(new Error('no')));
  render(<AppShell />);
  await userEvent.click(screen.getByRole('button', { name: 'pin' }));
  expect(LocalStore.getItem('is_top')).toBe('1');
  expect(fakeHost().shell.setAlwaysOnTop.mock.calls).toEqual([[false], [true]]);
  expect(pinIcon().style.color).toBe('blue');
  expect(err).toHaveBeenCalledWith('setAlwaysOnTop error');
});

test('minimise and close call the shell', async () => {
  render(<AppShell />);
  await userEvent.click(screen.getByRole('button', { name: 'minimise' }));
  await userEvent.click(screen.getByRole('button', { name: 'close' }));
  expect(fakeHost().shell.minimise).toHaveBeenCalledTimes(1);
  expect(fakeHost().shell.quit).toHaveBeenCalledTimes(1);
});

test('navigateToLogin opens the sign-in page as a new entry, keeping what was typed there', async () => {
  window.history.replaceState(null, '', '/nowhere');
  render(<AppShell />);
  act(() => {
    window.dispatchEvent(new Event('navigateToLogin'));
  });
  expect(window.location.pathname).toBe('/login');
  await userEvent.type(screen.getByPlaceholderText('手机号'), '138');
  const depth = window.history.length;
  act(() => {
    window.dispatchEvent(new Event('navigateToLogin'));
  });
  expect(window.history.length).toBe(depth + 1);
  expect(screen.getByPlaceholderText('手机号')).toHaveValue('138');
});

test('a path outside the routes shows the title bar over an empty page; the listener leaves with the routes', () => {
  window.history.replaceState(null, '', '/nowhere');
  const { container, unmount } = render(<AppShell />);
  expect(container.querySelector('.pageArea')).toBeEmptyDOMElement();
  expect(screen.getByText('Vantrel')).toBeInTheDocument();
  unmount();
  window.dispatchEvent(new Event('navigateToLogin'));
  expect(window.location.pathname).toBe('/nowhere');
});
