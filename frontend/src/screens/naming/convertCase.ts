export type StyleKey = 'underline' | 'bigCamel' | 'smallCamel';

/** "name_method" values and their styles. */
export const STYLE_BY_METHOD: Record<string, StyleKey> = {
  '1': 'underline',
  '2': 'bigCamel',
  '3': 'smallCamel',
};

export const METHOD_BY_STYLE: Record<StyleKey, string> = {
  underline: '1',
  bigCamel: '2',
  smallCamel: '3',
};

// Only ASCII letters count as capitals and lower-case letters.
function toBigCamel(text: string): string {
  return text.replace(/(^|_)([a-z])/g, (_m, _sep: string, letter: string) => letter.toUpperCase());
}

export function convertCase(text: string, style: StyleKey | null): string {
  switch (style) {
    case 'underline':
      return text.replace(/[A-Z]/g, (c) => '_' + c).replace(/[A-Z]/g, (c) => c.toLowerCase());
    case 'bigCamel':
      return toBigCamel(text);
    case 'smallCamel':
      return toBigCamel(text).replace(/^[A-Z]/, (c) => c.toLowerCase());
    default:
      return text;
  }
}
