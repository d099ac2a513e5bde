// What the About tab tells the user about the product and its maker.
export const PRODUCT_NAME = 'Vantrel命名工具';
export const PRODUCT_DESCRIPTION =
  '一款基于LLM的字段、变量命名工具，帮助用户提高工作效率，方便团队统一字段命名。';
export const AUTHOR_NAME = '林知远';
export const SITE_URL = `https://${__SITE_HOST__}/`;
export const CONTACT_QQ = '2863014759';
export const CONTACT_EMAIL = `support@${__SITE_HOST__}`;

// Host setting that remembers the newest release seen, and for how long (minutes).
export const NEW_VERSION_KEY = 'new_version';
export const NEW_VERSION_MINUTES = 1440;
