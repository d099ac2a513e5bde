import { useEffect, useLayoutEffect } from 'react';
import { Route, Routes, useNavigate } from 'react-router-dom';
import { NAVIGATE_TO_LOGIN } from '../../foundation/callApi';
import { setNavigator } from '../../foundation/navigation';
import { LoginPage } from '../login/LoginPage';
import { NamingPage } from '../naming/NamingPage';
import { SettingsPage } from '../settings/SettingsPage';

export function AppRoutes() {
  const navigate = useNavigate();

  // A layout effect, so the router is known before any page's own effects run.
  useLayoutEffect(() => setNavigator((path, options) => void navigate(path, options)), [navigate]);

  useEffect(() => {
    const toLogin = () => void navigate('/login');
    window.addEventListener(NAVIGATE_TO_LOGIN, toLogin);
    return () => window.removeEventListener(NAVIGATE_TO_LOGIN, toLogin);
  }, [navigate]);

  return (
    <Routes>
      <Route path="/" element={<NamingPage />} />
      <Route path="/login" element={<LoginPage />} />
      <Route path="/setting" element={<SettingsPage />} />
    </Routes>
  );
}
