import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { Button, Modal, Tabs } from 'antd';
import type { DomainEntry, UserConfig, UserInfo } from '../../foundation/apiTypes';
import { logout } from '../../foundation/authService';
import {
  createDomain,
  exitDomain,
  getDomainList,
  joinDomain,
} from '../../foundation/domainService';
import { Toast } from '../../foundation/toast';
import { GetUserConfig, GetUserInfo, updateUserConfig } from '../../foundation/userService';
import { AboutTab } from '../about/AboutTab';
import { ProjectDialog } from './ProjectDialog';
import { SettingsTab } from './SettingsTab';
import { UserTab } from './UserTab';
import './settings.css';

const EMPTY_USER_INFO: UserInfo = {
  uid: '',
  username: '',
  mobile: '',
  desc: '',
  invite_code: '',
  created_at: '',
  invitee_count: '',
};

const EMPTY_USER_CONFIG: UserConfig = {
  named_domain: '',
  history_count: '',
  ai_count: '',
  match_type: '',
  return_order: '',
  name_method: '',
  is_auto_update: '',
};

function inviteCodeOf(list: DomainEntry[], id: string): string {
  return list.find((d) => d.id === id)?.invite_code ?? '';
}

export function SettingsPage() {
  const navigate = useNavigate();
  const [modal, modalHolder] = Modal.useModal();

  const [userInfo, setUserInfo] = useState<UserInfo>(EMPTY_USER_INFO);
  const [userConfig, setUserConfig] = useState<UserConfig>(EMPTY_USER_CONFIG);
  const [domainList, setDomainList] = useState<DomainEntry[]>([]);
  const [currentProject, setCurrentProject] = useState('0');
  const [currentInviteCode, setCurrentInviteCode] = useState('');
  const [isModalVisible, setIsModalVisible] = useState(false);
  const [activeKey, setActiveKey] = useState('1');
  const [projectCode, setProjectCode] = useState('');
  const [projectName, setProjectName] = useState('');
  const [projectDesc, setProjectDesc] = useState('');

  useEffect(() => {
    let live = true;
    (async () => {
      // One after the other: the invite code needs the current project from the preferences.
      const info = await GetUserInfo();
      if (!live) return;
      if (info) setUserInfo(info);
      const config = await GetUserConfig();
      if (!live) return;
      let current = '0';
      if (config) {
        setUserConfig(config);
        current = config.named_domain;
        setCurrentProject(current);
      }
      const list = await getDomainList();
      if (!live) return;
      if (list) {
        setDomainList(list);
        setCurrentInviteCode(inviteCodeOf(list, current));
      }
    })().catch((err) => console.error(err));
    return () => {
      live = false;
    };
  }, []);

  const handleProjectChange = (id: string) => {
    setCurrentProject(id);
    setCurrentInviteCode(inviteCodeOf(domainList, id));
    setUserConfig((c) => ({ ...c, named_domain: id }));
  };

  const makeCurrent = (entry: DomainEntry) => {
    setDomainList((list) => [...list, entry]);
    setCurrentProject(entry.id);
    setCurrentInviteCode(entry.invite_code);
    setUserConfig((c) => ({ ...c, named_domain: entry.id }));
  };

  const handleOk = () => {
    setIsModalVisible(false);
    const pending =
      activeKey === '1'
        ? joinDomain(projectCode)
        : createDomain({ nickname: projectName, description: projectDesc });
    pending
      .then((entry) => {
        if (entry) makeCurrent(entry);
      })
      .catch((err) => console.error(err));
  };

  const handleLeaveDomain = (id: string) => {
    modal.confirm({
      title: '退出项目',
      content: '确定要退出项目吗？',
      okText: 'OK',
      cancelText: 'Cancel',
      onOk: () => {
        exitDomain(id)
          .then((ok) => {
            if (!ok) return;
            setDomainList((list) => list.filter((d) => d.id !== id));
            setCurrentProject('0');
            setCurrentInviteCode('');
            setUserConfig((c) => ({ ...c, named_domain: '' }));
          })
          .catch((err) => console.error(err));
      },
    });
  };

  const handleSave = () => {
    updateUserConfig(userConfig).catch((err) => console.error(err));
  };

  const handleCopy = (text: string) => {
    // Guarded so that a missing clipboard also ends in the failure toast.
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(
        () => Toast.success('复制成功'),
        () => Toast.error('复制失败'),
      );
  };

  const handleLogout = () => {
    logout((path, options) => void navigate(path, options)).catch((err) => console.error(err));
  };

  const items = [
    {
      key: '1',
      label: '用户',
      children: <UserTab userInfo={userInfo} handleLogout={handleLogout} handleCopy={handleCopy} />,
    },
    {
      key: '2',
      label: '设置',
      children: (
        <SettingsTab
          currentProject={currentProject}
          domainList={domainList}
          handleProjectChange={handleProjectChange}
          showModal={() => setIsModalVisible(true)}
          currentInviteCode={currentInviteCode}
          handleCopy={handleCopy}
          userConfig={userConfig}
          setUserConfig={setUserConfig}
          handleSave={handleSave}
          handleLeaveDomain={handleLeaveDomain}
        />
      ),
    },
    { key: '3', label: '关于', children: <AboutTab /> },
  ];

  return (
    <div className="container">
      {modalHolder}
      <Tabs
        size="small"
        defaultActiveKey="1"
        items={items}
        tabBarExtraContent={{ right: <Button onClick={() => void navigate('/')}>返回主页</Button> }}
      />
      <ProjectDialog
        isModalVisible={isModalVisible}
        handleOk={handleOk}
        handleCancel={() => setIsModalVisible(false)}
        activeKey={activeKey}
        setActiveKey={setActiveKey}
        projectCode={projectCode}
        setProjectCode={setProjectCode}
        projectName={projectName}
        setProjectName={setProjectName}
        projectDesc={projectDesc}
        setProjectDesc={setProjectDesc}
      />
    </div>
  );
}
