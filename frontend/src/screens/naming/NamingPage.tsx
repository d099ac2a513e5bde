import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { Button, Input } from 'antd';
import { SettingOutlined } from '@ant-design/icons';
import { HostBridge } from '../../foundation/hostBridge';
import { checkToken } from '../../foundation/tokenCheck';
import { METHOD_BY_STYLE, STYLE_BY_METHOD, type StyleKey } from './convertCase';
import { ResultsTable } from './ResultsTable';

const STYLE_BUTTONS: { key: StyleKey; label: string }[] = [
  { key: 'underline', label: '下划线' },
  { key: 'bigCamel', label: '大驼峰' },
  { key: 'smallCamel', label: '小驼峰' },
];

export function NamingPage() {
  const navigate = useNavigate();
  const [text, setText] = useState('');
  const [searchValue, setSearchValue] = useState('');
  const [searchKey, setSearchKey] = useState(0);
  const [loading, setLoading] = useState(false);
  const [selectedButton, setSelectedButton] = useState<StyleKey | null>(null);

  useEffect(() => {
    let live = true;
    (async () => {
      await checkToken((path, options) => void navigate(path, options));
      const method = await HostBridge.ReadConfig('name_method', '1');
      if (live) setSelectedButton(STYLE_BY_METHOD[method] ?? null);
    })().catch((err) => console.error(err));
    return () => {
      live = false;
    };
    // Runs once per opening of the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const startSearch = (phrase: string) => {
    setLoading(true);
    setSearchValue(phrase);
    setSearchKey((k) => k + 1);
  };

  const chooseStyle = (key: StyleKey) => {
    HostBridge.WriteConfig('name_method', METHOD_BY_STYLE[key], 0).catch((err) =>
      console.error(err),
    );
    setSelectedButton(key);
  };

  const onDataLoaded = useCallback(() => setLoading(false), []);

  return (
    <div className="mainContainer">
      <div className="content">
        <Input.Search
          placeholder="输入变量名"
          allowClear
          enterButton
          value={text}
          onChange={(e) => setText(e.target.value)}
          onSearch={(value, _event, info) => startSearch(info?.source === 'clear' ? '' : value)}
        />
        {loading && <div className="loadingOverlay">加载中...</div>}
        <div style={{ paddingTop: 10 }}>
          <ResultsTable
            searchValue={searchValue}
            searchKey={searchKey}
            selectedButton={selectedButton}
            onDataLoaded={onDataLoaded}
          />
        </div>
      </div>
      <div className="footer">
        <div className="footerLeft">
          <Button
            type="text"
            aria-label="settings"
            style={{ height: 24 }}
            icon={<SettingOutlined />}
            onClick={() => void navigate('/setting', { replace: true })}
          />
        </div>
        <div className="footerRight">
          {STYLE_BUTTONS.map(({ key, label }) => (
            <Button
              key={key}
              type="text"
              className="footerBtn"
              style={{ color: selectedButton === key ? 'blue' : 'inherit' }}
              onClick={() => chooseStyle(key)}
            >
              {label}
            </Button>
          ))}
        </div>
      </div>
    </div>
  );
}
