// The result line of a benchmark figure, as bench/bench_clock.h prints it for the C++ benchmarks:
// "bench-result " and a JSON object that bench/run_all.sh gathers into its table.
export const ALTERNATING = 'alternating, reference first';

export const median = (xs) => {
  if (!xs.length) return 0;
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// `target` is what the ratio is held to ("<= 1.30", ">= 0.90"); `first` says which side went first.
// A target that is no bound of the ratio (a time limit) comes with `met` said by the benchmark.
export function result({ benchmark, figure, ref, ours, unit = 'ms', ratio, target, rounds, first = ALTERNATING, met }) {
  const line = { benchmark, figure, ref, ours, unit, ratio: ratio ?? (ref > 0 ? ours / ref : 0), target, rounds, first };
  if (met !== undefined) line.met = Boolean(met);
  console.log(`bench-result ${JSON.stringify(line)}`);
}
