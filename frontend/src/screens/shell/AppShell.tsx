import { BrowserRouter } from 'react-router-dom';
import { HostBridge } from '../../foundation/hostBridge';
import { LocalStore } from '../../foundation/localStore';
import { AppRoutes } from './AppRoutes';
import { TitleBar } from './TitleBar';

export function AppShell() {
  // Re-pin before any page shows; the shell is drawn once and keeps no state.
  if (LocalStore.getItem('is_top', '0') === '1') HostBridge.setAlwaysOnTop(true);

  return (
    <>
      <div className="titleBand">
        <TitleBar />
      </div>
      <div className="pageArea">
        <BrowserRouter>
          <AppRoutes />
        </BrowserRouter>
      </div>
    </>
  );
}
