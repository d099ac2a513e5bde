import { useEffect, useState, type MouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { Button, Spin, Tooltip } from 'antd';
import { CloseOutlined, VerticalAlignBottomOutlined } from '@ant-design/icons';
import { HostBridge } from '../../foundation/hostBridge';
import { toast } from '../../foundation/toast';
import { InfoRow } from '../settings/InfoRow';
import {
  AUTHOR_NAME,
  CONTACT_EMAIL,
  CONTACT_QQ,
  NEW_VERSION_KEY,
  NEW_VERSION_MINUTES,
  PRODUCT_DESCRIPTION,
  PRODUCT_NAME,
  SITE_URL,
} from './aboutInfo';
import './about.css';

export function AboutTab() {
  const [runningVersion, setRunningVersion] = useState('');
  const [offeredVersion, setOfferedVersion] = useState('');
  const [newerKnown, setNewerKnown] = useState(false);
  const [updating, setUpdating] = useState(false);

  useEffect(() => {
    let gone = false;
    const offer = (version: string) => {
      if (gone) return;
      setOfferedVersion(version);
      setNewerKnown(true);
    };
    (async () => {
      try {
        const running = await HostBridge.Version();
        if (!gone) setRunningVersion(running);
        const cached = await HostBridge.ReadConfig(NEW_VERSION_KEY, '');
        if (cached === '') {
          const info = await HostBridge.GetLatestVersionInfo();
          if (info) {
            // The cache write is not waited for; a failed write only means asking again next time.
            void HostBridge.WriteConfig(NEW_VERSION_KEY, info.version, NEW_VERSION_MINUTES).catch(
              () => {},
            );
            if (info.version !== running) offer(info.version);
          }
        } else if (cached !== running) {
          offer(cached);
        }
      } catch (err) {
        console.error('Failed to fetch version info:', err);
      }
    })();
    return () => {
      gone = true;
    };
  }, []);

  const handleUpdate = async () => {
    setUpdating(true);
    try {
      await HostBridge.UpdateSelf();
      toast.success('更新成功，重启应用后生效');
    } catch {
      toast.error('更新失败，请稍后再试');
    } finally {
      setUpdating(false);
    }
  };

  // The web view would open the page inside itself; the system browser is the right place for it.
  const openSite = (e: MouseEvent<HTMLAnchorElement>) => {
    e.preventDefault();
    void HostBridge.openExternal(SITE_URL);
  };

  return (
    <div className="aboutContent">
      <InfoRow label="软件名称：" value={PRODUCT_NAME} valueWidth="rest" />
      <InfoRow label="描述：" value={PRODUCT_DESCRIPTION} valueWidth="rest" />
      <InfoRow
        label="版本号："
        value={runningVersion}
        valueWidth="natural"
        extra={
          newerKnown ? (
            <Tooltip title="点击更新到最新版本">
              <Button
                type="link"
                className="updateLink"
                icon={<VerticalAlignBottomOutlined />}
                onClick={handleUpdate}
              >
                {offeredVersion}
              </Button>
            </Tooltip>
          ) : undefined
        }
      />
      <InfoRow label="作者：" value={AUTHOR_NAME} valueWidth="rest" />
      <InfoRow
        label="官方网站："
        value={
          <a href={SITE_URL} target="_blank" rel="noopener noreferrer" onClick={openSite}>
            {SITE_URL}
          </a>
        }
        valueWidth="rest"
      />
      <InfoRow label="联系QQ：" value={CONTACT_QQ} valueWidth="rest" />
      <InfoRow label="联系邮箱：" value={CONTACT_EMAIL} valueWidth="rest" />
      {/* In the body, so no stacking context of the tabs keeps it under the title band. */}
      {updating &&
        createPortal(
          <div className="updateOverlay">
            <div className="updateBox">
              <Button
                type="text"
                className="updateClose"
                icon={<CloseOutlined />}
                onClick={() => setUpdating(false)}
              />
              <Spin />
              <div className="updateText">更新中...</div>
            </div>
          </div>,
          document.body,
        )}
    </div>
  );
}
