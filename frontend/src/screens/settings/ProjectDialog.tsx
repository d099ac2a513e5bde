import { Input, Modal, Tabs } from 'antd';

interface ProjectDialogProps {
  isModalVisible: boolean;
  handleOk: () => void;
  handleCancel: () => void;
  activeKey: string;
  setActiveKey: (key: string) => void;
  projectCode: string;
  setProjectCode: (text: string) => void;
  projectName: string;
  setProjectName: (text: string) => void;
  projectDesc: string;
  setProjectDesc: (text: string) => void;
}

export function ProjectDialog(props: ProjectDialogProps) {
  const items = [
    {
      key: '1',
      label: '现有项目',
      children: (
        <Input
          placeholder="项目邀请码"
          value={props.projectCode}
          onChange={(e) => props.setProjectCode(e.target.value)}
        />
      ),
    },
    {
      key: '2',
      label: '新建项目',
      children: (
        <>
          <Input
            placeholder="项目名称"
            value={props.projectName}
            onChange={(e) => props.setProjectName(e.target.value)}
          />
          <div className="dialogGap" />
          <Input
            placeholder="项目描述"
            value={props.projectDesc}
            onChange={(e) => props.setProjectDesc(e.target.value)}
          />
        </>
      ),
    },
  ];
  return (
    <Modal open={props.isModalVisible} onOk={props.handleOk} onCancel={props.handleCancel}>
      <Tabs size="small" activeKey={props.activeKey} onChange={props.setActiveKey} items={items} />
    </Modal>
  );
}
