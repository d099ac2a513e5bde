import { Button, Row, Tooltip } from 'antd';
import { CopyOutlined } from '@ant-design/icons';
import type { UserInfo } from '../../foundation/apiRoutes';
import { InfoRow } from './InfoRow';
import { maskMobile } from './maskMobile';

interface UserTabProps {
  userInfo: UserInfo;
  handleLogout: () => void;
  handleCopy: (text: string) => void;
}

export function UserTab({ userInfo, handleLogout, handleCopy }: UserTabProps) {
  return (
    <div>
      <InfoRow label="uid：" value={userInfo.uid} />
      <InfoRow label="手机号：" value={maskMobile(userInfo.mobile)} />
      <InfoRow
        label="邀请码："
        value={userInfo.invite_code}
        extra={
          <Tooltip title="复制邀请码">
            <Button
              size="small"
              icon={<CopyOutlined />}
              aria-label="复制邀请码"
              onClick={() => handleCopy(userInfo.invite_code)}
            />
          </Tooltip>
        }
      />
      <InfoRow label="邀请数：" value={userInfo.invitee_count} />
      <Row justify="center" className="actionRow">
        <Button onClick={handleLogout}>退出登录</Button>
      </Row>
    </div>
  );
}
