import { createRoot } from 'react-dom/client';
import { AppShell } from './screens/shell/AppShell';
import './styles.css';

createRoot(document.getElementById('root')!).render(<AppShell />);
