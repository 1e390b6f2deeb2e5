// The text of a failed native call: its message, else its text form, else the fallback.
export function errorText(e, fallback) {
  if (e && typeof e === 'object' && typeof e.message === 'string' && e.message) return e.message;
  if (typeof e === 'string' && e) return e;
  return fallback;
}
