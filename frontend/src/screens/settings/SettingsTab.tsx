import type { Dispatch, SetStateAction } from 'react';
import { Button, Checkbox, InputNumber, Row, Select, Tooltip } from 'antd';
import { CopyOutlined, DeleteOutlined, PlusOutlined } from '@ant-design/icons';
import type { DomainEntry, UserConfig } from '../../foundation/apiRoutes';
import { InfoRow } from './InfoRow';

interface SettingsTabProps {
  currentProject: string;
  domainList: DomainEntry[];
  handleProjectChange: (id: string) => void;
  showModal: () => void;
  currentInviteCode: string;
  handleCopy: (text: string) => void;
  userConfig: UserConfig;
  setUserConfig: Dispatch<SetStateAction<UserConfig>>;
  handleSave: () => void;
  handleLeaveDomain: (id: string) => void;
}

// A stored count is shown as the whole number it holds; anything unreadable shows an empty input.
const COUNT_ROWS = [
  ['history_count', '历史数据数量'],
  ['ai_count', 'AI生成数量'],
] as const;

function countValue(text: string): number | null {
  const n = parseInt(text, 10);
  return Number.isNaN(n) ? null : n;
}

// Emptied or fractional input is not stored, so "保存" only ever sends a whole number from 1 to 10.
function acceptedCount(value: number | string | null): string | undefined {
  if (typeof value !== 'number' || !Number.isInteger(value) || value < 1 || value > 10) {
    return undefined;
  }
  return String(value);
}

export function SettingsTab({
  currentProject,
  domainList,
  handleProjectChange,
  showModal,
  currentInviteCode,
  handleCopy,
  userConfig,
  setUserConfig,
  handleSave,
  handleLeaveDomain,
}: SettingsTabProps) {
  const setCount = (key: 'history_count' | 'ai_count') => (value: number | string | null) => {
    const text = acceptedCount(value);
    if (text !== undefined) setUserConfig((c) => ({ ...c, [key]: text }));
  };

  const options = domainList.map((d) => ({ value: d.id, label: d.nickname }));

  return (
    <div>
      <InfoRow
        label="当前项目："
        value={
          <Select
            size="small"
            className="projectSelect"
            value={currentProject}
            onChange={handleProjectChange}
            options={options}
            popupMatchSelectWidth={false}
            optionRender={(option) => (
              <div className="projectOption">
                <span>{option.label}</span>
                {option.value !== '0' && (
                  <Tooltip title="退出项目">
                    <Button
                      type="text"
                      size="small"
                      className="projectOptionDelete"
                      icon={<DeleteOutlined />}
                      aria-label="退出项目"
                      onClick={(e) => {
                        // Leaving must not also choose the entry.
                        e.stopPropagation();
                        handleLeaveDomain(String(option.value));
                      }}
                    />
                  </Tooltip>
                )}
              </div>
            )}
          />
        }
        extra={
          <Tooltip title="添加项目">
            <Button
              size="small"
              icon={<PlusOutlined />}
              aria-label="添加项目"
              onClick={showModal}
            />
          </Tooltip>
        }
      />
      <InfoRow
        label="项目邀请码："
        value={currentInviteCode}
        extra={
          <Tooltip title="复制项目邀请码">
            <Button
              size="small"
              icon={<CopyOutlined />}
              aria-label="复制项目邀请码"
              onClick={() => handleCopy(currentInviteCode)}
            />
          </Tooltip>
        }
      />
      {COUNT_ROWS.map(([key, name]) => (
        <InfoRow
          key={key}
          label={`${name}：`}
          value={
            <InputNumber
              size="small"
              className="countInput"
              min={1}
              max={10}
              step={1}
              aria-label={name}
              value={countValue(userConfig[key])}
              onChange={setCount(key)}
            />
          }
        />
      ))}
      <InfoRow
        label="自动更新："
        value={
          <Checkbox
            aria-label="自动更新"
            checked={countValue(userConfig.is_auto_update) === 1}
            onChange={(e) =>
              setUserConfig((c) => ({ ...c, is_auto_update: e.target.checked ? '1' : '0' }))
            }
          />
        }
      />
      <Row justify="center" className="actionRow">
        <Button type="primary" autoInsertSpace={false} onClick={handleSave}>
          保存
        </Button>
      </Row>
    </div>
  );
}
