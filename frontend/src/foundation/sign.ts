import { md5Hex } from './md5';

// The excerpt positions are shared with the naming service; every signed text ends in a
// 10-digit time stamp, so all five positions fall inside it.
const EXCERPT_FROM_END = [1, 3, 5, 7, 9];

export function computeSign(text: string): string {
  const excerpt = EXCERPT_FROM_END.map((n) => text.charAt(text.length - n)).join('');
  return md5Hex(new TextEncoder().encode(text + excerpt));
}
