import { useEffect, useState } from 'react';
import { Button, Tooltip } from 'antd';
import { CloseOutlined, MinusOutlined, ThunderboltOutlined } from '@ant-design/icons';
import { HostBridge } from '../../foundation/hostBridge';
import { LocalStore } from '../../foundation/localStore';

export function TitleBar() {
  const [pinned, setPinned] = useState(() => LocalStore.getItem('is_top', '0') === '1');

  // Also runs on first show, so an unpinned window clears any leftover state.
  useEffect(() => {
    HostBridge.setAlwaysOnTop(pinned);
  }, [pinned]);

  const togglePin = () => {
    const next = !pinned;
    setPinned(next);
    LocalStore.setItem('is_top', next ? '1' : '0');
  };

  return (
    <div className="titleBar">
      <div className="leftSection">
        <div style={{ width: 10 }} />
        <span className="title">Vantrel</span>
      </div>
      <div className="rightSection">
        <Tooltip title={pinned ? '取消置顶' : '置顶'} placement="bottomRight">
          <Button
            type="text"
            className="sysButton"
            aria-label="pin"
            onClick={togglePin}
            icon={
              <ThunderboltOutlined
                className="icon"
                style={{ color: pinned ? 'blue' : 'inherit' }}
              />
            }
          />
        </Tooltip>
        <Tooltip title="最小化" placement="bottomRight">
          <Button
            type="text"
            className="sysButton"
            aria-label="minimise"
            onClick={() => HostBridge.minimise()}
            icon={<MinusOutlined className="icon" />}
          />
        </Tooltip>
        <Tooltip title="关闭" placement="bottomRight">
          <Button
            type="text"
            className="sysButton"
            aria-label="close"
            onClick={() => HostBridge.quit()}
            icon={<CloseOutlined className="icon" />}
          />
        </Tooltip>
      </div>
    </div>
  );
}
