// The toast of a finished delete or purge, from its "fileOpDone" record
// {done, total, failed, skipped, op, canceled, message}: the short forms for one item.

export function cutMessage(message, max = 60) {
  const m = String(message ?? '');
  return m.length > max ? `${m.slice(0, max)}…` : m;
}

function failureSuffix(failed, message) {
  if (!(failed > 0)) return '';
  return `，${failed} 项失败` + (message ? `：${cutMessage(message)}` : '');
}

export function deleteSummary(record, mode = 'recycle') {
  const r = record && typeof record === 'object' ? record : {};
  if (r.canceled) return '操作已取消';
  const purge = r.op ? r.op === 'purge' : mode === 'purge';
  const done = Number(r.done) || 0;
  const failed = Number(r.failed) || 0;
  const message = String(r.message ?? '').trim();
  if (done > 0) {
    if (done === 1 && failed === 0) return purge ? '已彻底删除' : '已移至回收站';
    return (purge ? `已彻底删除 ${done} 个项目` : `已将 ${done} 个项目移到回收站`) + failureSuffix(failed, message);
  }
  if (failed === 0 && message) return cutMessage(message);
  return purge ? '彻底删除失败' : '删除失败';
}
