import { useState, type ChangeEvent } from 'react';
import { useNavigate } from 'react-router-dom';
import { Button, Input, Space } from 'antd';
import { login, sendCode } from '../../foundation/authService';
import { Toast } from '../../foundation/toast';
import { GetUserConfig } from '../../foundation/userService';

const RESEND_SECONDS = 30;

function digitsOnly(e: ChangeEvent<HTMLInputElement>): string {
  return e.target.value.replace(/[^0-9]/g, '');
}

export function LoginPage() {
  const navigate = useNavigate();
  const [mobile, setMobile] = useState('');
  const [code, setCode] = useState('');
  const [countdown, setCountdown] = useState(0);

  const requestCode = () => {
    try {
      if (mobile === '') {
        Toast.error('请输入手机号');
        return;
      }
      void sendCode(mobile);
      // The countdown runs whether the code was sent or not.
      let left = RESEND_SECONDS;
      setCountdown(left);
      const timer = setInterval(() => {
        if (left <= 1) {
          clearInterval(timer);
          left = 0;
        } else {
          left -= 1;
        }
        setCountdown(left);
      }, 1000);
    } catch (err) {
      console.error(err);
    }
  };

  const signIn = async () => {
    if (mobile === '' || code === '') {
      Toast.error('请输入手机号和验证码');
      return;
    }
    try {
      if (await login(mobile, code)) {
        GetUserConfig().catch((err) => console.error(err));
        void navigate('/');
      } else {
        Toast.error('登录失败');
      }
    } catch (err) {
      console.error(err);
      Toast.error('登录失败');
    }
  };

  return (
    <div className="loginBox">
      <h3>Vantrel变量命名工具</h3>
      {/* Enter signs nobody in: only the button does. */}
      <form onSubmit={(e) => e.preventDefault()}>
        <div className="formRow">
          <Input placeholder="手机号" value={mobile} onChange={(e) => setMobile(digitsOnly(e))} />
        </div>
        <div className="formRow">
          <Space.Compact style={{ width: '100%' }}>
            <Input placeholder="验证码" value={code} onChange={(e) => setCode(digitsOnly(e))} />
            <Button disabled={countdown > 0} onClick={requestCode}>
              {countdown > 0 ? `${countdown}s后再获取` : '获取验证码'}
            </Button>
          </Space.Compact>
        </div>
        <div className="formRow">
          <Button type="primary" block autoInsertSpace={false} onClick={() => void signIn()}>
            登录
          </Button>
        </div>
      </form>
    </div>
  );
}
