import type { ReactNode } from 'react';
import { Col, Row } from 'antd';
import './settings.css';

// "fixed": the 100px column of the settings tabs; "rest": the rest of the row; "natural": as wide as its content.
export type ValueWidth = 'fixed' | 'rest' | 'natural';

interface InfoRowProps {
  label: string;
  value: ReactNode;
  extra?: ReactNode;
  valueWidth?: ValueWidth;
}

const valueClass: Record<ValueWidth, string | undefined> = {
  fixed: 'valueCol',
  rest: 'valueAllCol',
  natural: undefined,
};

export function InfoRow({ label, value, extra, valueWidth = 'fixed' }: InfoRowProps) {
  return (
    <Row className="rowPadding" wrap={false} align="middle">
      <Col flex="none" className="labelCol">
        {label}
      </Col>
      <Col flex="none" className={valueClass[valueWidth]}>
        {value}
      </Col>
      {extra !== undefined && extra !== null && (
        <Col flex="none" className="extraCol">
          {extra}
        </Col>
      )}
    </Row>
  );
}
