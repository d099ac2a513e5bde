import { createHash } from 'node:crypto';
import { md5Hex } from './md5';
import { computeSign } from './sign';

test('the signature vector shared with the naming service', () => {
  const text = '86' + '13800138000' + '0b7c7e4a-1d3e-11ef-9a2b-5f1c2d3e4f50' + '1718123456';
  expect(computeSign(text)).toBe('8775ccc1f184cf364de4e038fd8d47fa');
  expect(computeSign(text)).toBe(md5Hex(new TextEncoder().encode(text + '64287')));
});

test('md5 agrees with a reference across block boundaries and multi-byte text', () => {
  for (const text of [
    '',
    'abc',
    'x'.repeat(55),
    'x'.repeat(56),
    'y'.repeat(64),
    '用户名'.repeat(30),
  ]) {
    const bytes = new TextEncoder().encode(text);
    expect(md5Hex(bytes)).toBe(createHash('md5').update(bytes).digest('hex'));
  }
});
