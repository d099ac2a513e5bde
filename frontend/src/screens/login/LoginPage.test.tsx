import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { Toast } from '../../foundation/toast';
import { LoginPage } from './LoginPage';

const auth = vi.hoisted(() => ({ login: vi.fn(), sendCode: vi.fn() }));
const prefs = vi.hoisted(() => ({ GetUserConfig: vi.fn() }));
vi.mock('../../foundation/authService', () => auth);
vi.mock('../../foundation/userService', () => prefs);

beforeEach(() => {
  auth.login.mockReset().mockResolvedValue(false);
  auth.sendCode.mockReset().mockResolvedValue(true);
  prefs.GetUserConfig.mockReset().mockResolvedValue(false);
  vi.spyOn(Toast, 'error').mockImplementation(() => {});
});

function renderPage() {
  render(
    <MemoryRouter initialEntries={['/login']}>
      <Routes>
        <Route path="/login" element={<LoginPage />} />
        <Route path="/" element={<div>naming here</div>} />
      </Routes>
    </MemoryRouter>,
  );
}

const mobile = () => screen.getByPlaceholderText('手机号');
const code = () => screen.getByPlaceholderText('验证码');
const codeButton = () => screen.getByRole('button', { name: /获取验证码|s后再获取/ });
const type = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });

test('both inputs keep only ASCII digits', () => {
  renderPage();
  type(mobile(), '138-0013 8000');
  type(code(), 'a1２3b４5');
  expect(mobile()).toHaveValue('13800138000');
  expect(code()).toHaveValue('135');
});

test('the code button without a number asks for one and starts no countdown', () => {
  renderPage();
  fireEvent.click(codeButton());
  expect(Toast.error).toHaveBeenCalledWith('请输入手机号');
  expect(auth.sendCode).not.toHaveBeenCalled();
  expect(codeButton()).toHaveTextContent('获取验证码');
});

test('a code request counts down from 30 to 1 and re-enables the button', () => {
  vi.useFakeTimers();
  try {
    renderPage();
    type(mobile(), '13800138000');
    fireEvent.click(codeButton());
    expect(auth.sendCode).toHaveBeenCalledWith('13800138000');
    expect(codeButton()).toHaveTextContent('30s后再获取');
    expect(codeButton()).toBeDisabled();
    act(() => vi.advanceTimersByTime(1000));
    expect(codeButton()).toHaveTextContent('29s后再获取');
    act(() => vi.advanceTimersByTime(28000));
    expect(codeButton()).toHaveTextContent('1s后再获取');
    act(() => vi.advanceTimersByTime(1000));
    expect(codeButton()).toHaveTextContent('获取验证码');
    expect(codeButton()).toBeEnabled();
  } finally {
    vi.useRealTimers();
  }
});

test('登录 with a field missing asks for both and sends nothing', () => {
  renderPage();
  type(mobile(), '13800138000');
  fireEvent.click(screen.getByRole('button', { name: '登录' }));
  expect(Toast.error).toHaveBeenCalledWith('请输入手机号和验证码');
  expect(auth.login).not.toHaveBeenCalled();
});

test('a rejected code keeps the user here with the fields as typed', async () => {
  renderPage();
  type(mobile(), '13800138000');
  type(code(), '999999');
  fireEvent.click(screen.getByRole('button', { name: '登录' }));
  await waitFor(() => expect(Toast.error).toHaveBeenCalledWith('登录失败'));
  expect(auth.login).toHaveBeenCalledWith('13800138000', '999999');
  expect(mobile()).toHaveValue('13800138000');
  expect(prefs.GetUserConfig).not.toHaveBeenCalled();
});

test('success fetches the preferences without waiting and opens the naming page', async () => {
  auth.login.mockResolvedValue({ token: 't', uid: 'u' });
  prefs.GetUserConfig.mockReturnValue(new Promise(() => {}));
  renderPage();
  type(mobile(), '13800138000');
  type(code(), '123456');
  fireEvent.click(screen.getByRole('button', { name: '登录' }));
  expect(await screen.findByText('naming here')).toBeInTheDocument();
  expect(prefs.GetUserConfig).toHaveBeenCalledTimes(1);
});

test('Enter in either input signs nobody in', () => {
  renderPage();
  type(mobile(), '13800138000');
  type(code(), '123456');
  fireEvent.keyDown(code(), { key: 'Enter', code: 'Enter' });
  fireEvent.submit(code().closest('form')!);
  expect(auth.login).not.toHaveBeenCalled();
});
