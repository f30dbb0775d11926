#!/usr/bin/env python3
"""run.py -- the trimmed-surface sweep: closed bodies of trimmed B-spline surfaces (boxes, boxes
whose faces share B-spline edge curves, cylinders, tubes with holed caps, spheres with poles, a
torus closed both ways, a cylinder and a sphere with curves across them), each
with and without a build_topo line, meshed in the default mode at several sizes and judged.

    run.py [--build DIR] [--jobs N] [--sizes S,S,..] [--timeout S] [--out DIR] [--filter RE]

  --build DIR   the build tree with gridbrick, bench_mesh_verdict and bench_trimmed_shapes (build
                them with cmake --build DIR --target gridbrick bench_mesh_verdict bench_trimmed_shapes)
  --sizes       the -minsize values (default 0.2,0.1)

Outcome of a case: valid (exit 0 and the verdict finds nothing wrong but the level steps the
default mode leaves by design), refusal (non-zero exit, no output), WRONG (exit 0 and a failed
verdict, or an output left by a failed run), CRASH, TIMEOUT. The table gives the fluid volume the
mesh holds against the volume round the exact body (a staircase mesh misses it by up to a layer
of cells), the element count and the seconds.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ALLOW = {'hanging_faces'}


def keyvals(text):
    out = {}
    for line in text.splitlines():
        m = re.match(r'^([A-Za-z0-9_.]+)\s*[=:]\s*(.*)$', line.strip())
        if m:
            out[m.group(1)] = m.group(2).strip()
    return out


def run_case(args, tools, model, expected, size):
    name = os.path.basename(model)[:-len('.geodef')]
    work = os.path.join(args.out, '%s_%g' % (name, size))
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, 'mesh.uns')
    if os.path.exists(out):
        os.remove(out)
    argv = [tools['gridbrick'], '-geodef', model, '-minsize', str(size), '-out', out, '-ncpus', '1']
    t0 = time.time()
    try:
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors='replace',
                           cwd=work, timeout=args.timeout)
        rc, text = p.returncode, p.stdout
    except subprocess.TimeoutExpired:
        rc, text = None, ''
    secs = time.time() - t0
    with open(os.path.join(work, 'run.log'), 'w') as f:
        f.write(text)
    r = {'case': '%s %g' % (name, size), 'exit': rc, 'seconds': secs, 'expected': expected, 'volume': '',
         'elements': '', 'detail': ''}
    crash = next((s for s in ('assertion failed', 'AddressSanitizer', 'runtime error', 'terminate called')
                  if s in text), None)
    if rc is None:
        r.update(outcome='TIMEOUT')
    elif rc < 0 or crash:
        r.update(outcome='CRASH', detail=crash or 'signal %d' % -rc)
    elif rc != 0:
        last = [l for l in text.splitlines() if l.strip()][-1:] or ['']
        r.update(outcome='WRONG' if os.path.exists(out) else 'refusal', detail=last[0][:100])
    elif not os.path.exists(out):
        r.update(outcome='WRONG', detail='exit 0 without output')
    else:
        v = subprocess.run([tools['verdict'], out], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        kv = keyvals(v.stdout)
        first = v.stdout.splitlines()[0] if v.stdout else 'no verdict'
        failed = [] if first == 'valid' else [c for c in first.replace('WRONG:', '').replace(',', ' ').split()
                                              if c not in ALLOW]
        r.update(volume=kv.get('volume', ''), elements=kv.get('volume_elements', ''))
        r.update(outcome='WRONG' if failed or v.returncode == 2 else 'valid',
                 detail=' '.join('%s %s' % (c, kv.get(c, '?')) for c in failed))
        os.remove(out)
    return r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'))
    ap.add_argument('--jobs', type=int, default=2)
    ap.add_argument('--sizes', default='0.2,0.1')
    ap.add_argument('--timeout', type=float, default=300)
    ap.add_argument('--out', default='/tmp/gb_trimmed_sweep')
    ap.add_argument('--filter', default='')
    args = ap.parse_args()
    args.build, args.out = os.path.abspath(args.build), os.path.abspath(args.out)
    tools = {'gridbrick': os.path.join(args.build, 'src/app/gridbrick'),
             'verdict': os.path.join(args.build, 'bench/sweep/bench_mesh_verdict'),
             'shapes': os.path.join(args.build, 'bench/trimmed_sweep/bench_trimmed_shapes')}
    for t in tools.values():
        if not os.path.exists(t):
            sys.exit('missing %s: build the targets named in the docstring' % t)
    models = os.path.join(args.out, 'models')
    os.makedirs(models, exist_ok=True)
    listing = subprocess.run([tools['shapes'], models], stdout=subprocess.PIPE, text=True, check=True).stdout
    cases = []
    for line in listing.splitlines():
        name, volume = line.split()
        if re.search(args.filter, name):
            for s in args.sizes.split(','):
                cases.append((os.path.join(models, name + '.geodef'), float(volume), float(s)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as ex:
        results = list(ex.map(lambda c: run_case(args, tools, *c), cases))
    print('| case | outcome | exit | volume | expected | elements | seconds | detail |')
    print('|---|---|---|---|---|---|---|---|')
    for r in results:
        print('| %s | %s | %s | %s | %.6g | %s | %.1f | %s |' % (r['case'], r['outcome'], r['exit'], r['volume'],
                                                               r['expected'], r['elements'], r['seconds'],
                                                               r['detail']))
    counts = {}
    for r in results:
        counts[r['outcome']] = counts.get(r['outcome'], 0) + 1
    print('\n' + ', '.join('%s %d' % kv for kv in sorted(counts.items())))
    return 0 if all(r['outcome'] == 'valid' for r in results) else 1


if __name__ == '__main__':
    sys.exit(main())
