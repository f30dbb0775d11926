#!/usr/bin/env python3
"""run.py -- the mode sweeps of gridbrick: one meshing road over many shapes, options and sizes,
each outcome classified and the table printed.

    run.py MODE [--build DIR] [--quick] [--filter RE] [--jobs N] [--timeout S] [--foam] [--out DIR]
               [--keep] [--list]

MODE is one road: default, conformal, uniform, pure_cart, hexcore, hexcore_smooth, bodyfit,
bodyfit_pyramids, bodyfit_conformal, marching_cubes, shrinkwrap, geowrap, blocking, inflate,
tet2hex, csys, wrapfit.

  --build DIR    the build tree with gridbrick, cavfill and bench/sweep's tools (default
                 ROOT/build-rel; build them with
                 cmake --build DIR --target gridbrick cavfill bench_mesh_verdict
                 bench_surface_to_domain bench_sweep_shapes)
  --quick        the subset of each table marked quick (a few minutes)
  --filter RE    only the cases whose id (mode/shape/options/size) matches the regular expression
  --jobs N       cases run in parallel (default 2); every run keeps -ncpus 1
  --timeout S    seconds a run may take (default 300), then it is stopped: TIMEOUT
  --foam         also convert each valid output with /work/shared/tools/uns_to_foam.py and run
                 OpenFOAM's checkMesh on it ("Mesh OK" or the checks it failed); not for an
                 envelope, which has no cells to judge
  --out DIR      where inputs, logs, results.tsv and table.md go (default /tmp/gb_sweep/MODE)
  --keep         keep the written meshes (they are removed once judged)
  --list         print the cases and stop

Shapes: the generated ones (bench_sweep_shapes: flat faces on, 1e-12 off and between grid
planes, thin plates and gaps, concave and sharp edges, a slender rod, a tiny cube, several
bodies, a hole, nested bodies with two materials, slivers, a dense scan, two materials split by
an internal wall, a baffle), the sample samples/body_in_box.geodef, and the real surfaces of
openfoam-examples (flange, bullet, blob, cyclone, wigley, propellerTip, motorBike, DTC), converted
at run time when the package is there and skipped otherwise. A generated shape or the sample is
given as its geodef model, or for the roads that take a surface (hexcore, tet2hex's first step)
as -uns SHAPE.uns with -geodef SHAPE.points.geodef (its material points). A real surface is meshed
as a user meshes the volume around it: -uns SURFACE.uns -bbox (its box grown by half on every
side) -minsize (about 8 times its mean triangle edge), the volume outside it getting the created
material.

Outcome of a case:
  valid    exit 0, the audit finds nothing wrong, the volumes (per material) as expected
  refusal  non-zero exit with a message and no output file (the message is the detail)
  WRONG    exit 0 and the audit fails, or the volume misses, or exit 0 without output, or a
           non-zero exit that still left an output file
  CRASH    killed by a signal, "assertion failed", a sanitizer report, "terminate called"
  TIMEOUT  stopped after --timeout seconds
The detail names the failed checks and the worst values. Exit status 2 with "Could not allocate"
is a refusal (memory stop), noted as such.

Volumes: the generated shapes and the sample carry the volume every material must get (the gap
between box and bodies; a closed real surface: its -bbox less its body, or the body itself for
marching cubes, which keeps the inside). Roads that reach the
walls (hexcore, tet2hex) must meet them within 1e-9; the fitted roads (bodyfit, marching cubes,
wrapfit, inflate) within a tenth of the cells the bodies' walls cut (their area times the cell
size); Cartesian roads within those cells and half the cells the outer box cuts, and exactly (up
to the grid planes' offset from the
mesher's widening of its box) on the shapes whose faces lie in axis planes when no volume element
straddles one of those faces (the cells that meet them have them on their grid planes). Envelopes
(shrinkwrap, geowrap) are judged as closed, outward, non-crossing surfaces instead.

Writes OUT/results.tsv (one line per case, for before/after comparisons: id, mode, shape,
options, size, outcome, exit, seconds, detail, checks, volume, expected, elements, quality,
foam) and OUT/table.md, and prints the markdown table with the counts by outcome.

To add cases: extend the tables MODES (a road's base options, how its volume is judged and its
groups of shapes x option variants x sizes) and REAL_SURFACES below; a group marked quick runs
with --quick (with its quick sizes).
"""
import argparse
import concurrent.futures
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(ROOT, 'samples', 'body_in_box.geodef')
GEOMETRY = '/usr/share/doc/openfoam-examples/examples/resources/geometry'
UNS_TO_FOAM = '/work/shared/tools/uns_to_foam.py'
FOAM_BASHRC = '/usr/share/openfoam/etc/bashrc'

# ---- the tables ---------------------------------------------------------------------------------

GENERATED = ['cube_on_planes', 'cube_1e-12_off', 'cube_between', 'thin_plate', 'thin_gap', 'l_block', 'wedge',
             'slender_rod', 'tiny_feature', 'several_bodies', 'hole_through', 'nested_two_materials', 'slivers',
             'dense_scan', 'two_materials', 'baffle']
# Shapes whose faces lie in planes normal to the axes, on grid planes when the cells that meet them
# are a power of two of [-1, 1] across. Whether they do in a given mesh is measured (no volume element
# straddles such a face); where none does, the volumes must be exact.
ALIGNED = {'cube_on_planes', 'nested_two_materials'}
# How far a face on a grid plane may lie off it: the mesher widens its box by 1e-6 at both ends, so
# the grid planes move by up to that (times the box's growth to fit the cells, at most 2).
ALIGNED_OFFSET = 2e-6
QUICK_SHAPES = ['cube_on_planes', 'cube_1e-12_off', 'thin_plate', 'l_block', 'several_bodies', 'hole_through',
                'nested_two_materials', 'slivers', 'two_materials']
REAL_SURFACES = [  # name, file in GEOMETRY
    ('flange', 'flange.stl.gz'), ('bullet', 'bullet.stl.gz'), ('blob', 'blob.stl.gz'),
    ('cyclone', 'cyclone.stl.gz'), ('wigley', 'wigley-scaled-oriented.stl.gz'),
    ('propellerTip', 'propellerTip.obj.gz'), ('motorBike', 'motorBike.obj.gz'), ('DTC', 'DTC-scaled.stl.gz')]
QUICK_REAL = ['flange', 'blob', 'propellerTip']
REAL = ['real:' + n for n, _ in REAL_SURFACES]

SAMPLE_SIZES = [round(0.05 + 0.01 * i, 2) for i in range(26)]  # 0.05 .. 0.30
SAMPLE_QUICK = [0.05, 0.1, 0.15, 0.2, 0.3]
SHAPE_SIZES = [0.1, 0.05]
SHAPE_QUICK = [0.1]
# Sizes at which the grid of [-1, 1] has the aligned shapes' faces on its planes.
ALIGNED_SIZES = [0.125, 0.0625]
ALIGNED_QUICK = [0.125]
AUTO = ['auto']  # real surfaces: 8 times the mean triangle edge


def group(shapes, variants, sizes, quick_sizes=None, quick=True, quick_shapes=None):
    return {'shapes': shapes, 'variants': variants, 'sizes': sizes, 'quick': quick,
            'quick_sizes': quick_sizes if quick_sizes is not None else sizes, 'quick_shapes': quick_shapes}


def standard(variants, sample_variants=None, real=True):
    """The sample at every size, the generated shapes at two, the real surfaces at their own."""
    g = [group(['sample'], sample_variants or variants, SAMPLE_SIZES, SAMPLE_QUICK),
         group(GENERATED, variants, SHAPE_SIZES, SHAPE_QUICK, quick_shapes=QUICK_SHAPES),
         group(sorted(ALIGNED), variants, ALIGNED_SIZES, ALIGNED_QUICK)]
    if real:
        g.append(group(REAL, variants[:1], AUTO, quick_shapes=['real:' + n for n in QUICK_REAL]))
    return g


LAYERS = [[], ['-lay', '1'], ['-lay', '2'], ['-lay', '3']]
MODES = {
    # base: options of every run; volume: 'exact', 'fitted', 'staircase' or 'envelope'; input: 'geodef' or
    # 'uns'; allow: audit checks the road leaves by design; pre: a first run whose output is the input;
    # output: 'geodef' for a road that writes a model (judged as the surface it makes); real_volume: 'body'
    # for a road that meshes the inside of a real surface; outward: a wall shell whose normal points into
    # its one volume element is WRONG ("inward_shells").
    'default': {'base': [], 'volume': 'staircase', 'allow': ['hanging_faces'], 'outward': True,
                'groups': standard([[], ['-lay', '2']], [[]])},
    'conformal': {'base': ['-conformal'], 'volume': 'staircase', 'outward': True, 'groups': standard([[], ['-lay', '2']], [[]])},
    'uniform': {'base': ['-uniform'], 'volume': 'staircase', 'outward': True, 'groups': standard([[]])},
    # Without -create_faces the -cart_uns file holds the hexahedra alone: their outer faces are open.
    # Without material points the pure Cartesian grid keeps the inside of the closed surfaces (its
    # mesh type is never the external one): a real surface's body.
    'pure_cart': {'base': ['-pure_cart', '-cart', '{dir}/cart.bin', '-cart_uns'], 'volume': 'staircase',
                  'allow': ['hanging_faces', 'open_faces'], 'real_volume': 'body', 'outward': True, 'groups': standard([[]])},
    'hexcore': {'base': ['-hexcore'], 'volume': 'exact', 'input': 'uns',
                'groups': [group(['sample'], LAYERS + [['-conformal'], ['-fill_holes'], ['-uniform']], SAMPLE_SIZES,
                                 SAMPLE_QUICK),
                           group(GENERATED, [[], ['-lay', '2']], SHAPE_SIZES, SHAPE_QUICK, quick_shapes=QUICK_SHAPES),
                           group(REAL, [[]], AUTO, quick_shapes=['real:' + n for n in QUICK_REAL])]},
    'bodyfit': {'base': ['-bodyfit'], 'volume': 'fitted', 'real': 'geodef',
                'groups': standard([[], ['-inflate', '1'], ['-inflate', '2'], ['-lay', '2'], ['-uniform'],
                                    ['-create_pyramids']], [[], ['-lay', '2'], ['-inflate', '2']])},
    # The smoothing that follows a fill, and the pyramids a body-fitted mesh gets at its bad hexahedra
    # (their holes filled again): each on every shape the road itself runs on.
    'hexcore_smooth': {'base': ['-hexcore', '-smooth'], 'volume': 'exact', 'input': 'uns',
                       'groups': [group(['sample'], [[], ['-lay', '2']], SAMPLE_SIZES, SAMPLE_QUICK),
                                  group(GENERATED, [[]], SHAPE_SIZES, SHAPE_QUICK, quick_shapes=QUICK_SHAPES),
                                  group(REAL, [[]], AUTO, quick_shapes=['real:' + n for n in QUICK_REAL])]},
    'bodyfit_pyramids': {'base': ['-bodyfit', '-create_pyramids'], 'volume': 'fitted', 'real': 'geodef',
                         'groups': standard([[]])},
    'bodyfit_conformal': {'base': ['-bodyfit', '-conformal'], 'volume': 'fitted', 'real': 'geodef',
                          'groups': standard([[], ['-inflate', '1'], ['-inflate', '2'], ['-lay', '2'], ['-uniform'],
                                              ['-create_pyramids']], [[], ['-lay', '2']])},
    # Without material points the mode keeps the cells inside the surfaces: a real surface's body.
    'marching_cubes': {'base': ['-marching_cubes'], 'volume': 'fitted', 'real_volume': 'body',
                       'groups': standard([[], ['-uniform']])},
    'shrinkwrap': {'base': ['-shrinkwrap'], 'volume': 'envelope', 'groups': standard([[], ['-fix_multiple']], [[]])},
    'geowrap': {'base': ['-geowrap'], 'volume': 'envelope', 'output': 'geodef', 'groups': standard([[]])},
    # -bodyfit with -uns dual-blocks that file's hexahedra, so a real surface comes as its model file;
    # without material points the mode keeps the cells inside the surfaces: the body.
    'wrapfit': {'base': ['-uniform', '-bodyfit'], 'volume': 'fitted', 'real': 'geodef', 'real_volume': 'body',
                'groups': standard([[]])},
    # Two runs: a hexahedral mesh the geometry crosses (a default run, or -pure_cart -create_faces), then
    # its dual.
    'blocking': {'base': ['-bodyfit'], 'volume': 'none', 'pre': 'blocking',
                 'groups': standard([['from_default'], ['from_pure_cart']], real=False)},
    # A wrapfit mesh given as the host of the offset layer.
    'inflate': {'base': [], 'volume': 'fitted', 'pre': 'wrapfit',
                'groups': standard([['-inflate', '1'], ['-inflate', '2']], real=False)},
    # A hexa-core mesh (with its couplings) whose tetrahedra are filled again with a core.
    'tet2hex': {'base': [], 'volume': 'exact', 'input': 'uns', 'pre': 'hexcore',
                'groups': standard([[]], real=False)},
    # The sample with a cylindrical system about its long axis.
    'csys': {'base': ['-csys', 'cyl'], 'volume': 'staircase', 'allow': ['hanging_faces'], 'input': 'csys',
             'groups': [group(['sample'], [[], ['-conformal']], [0.3, 0.2, 0.15, 0.1], [0.3, 0.1])]},
}

# ---- inputs -------------------------------------------------------------------------------------


def run_tool(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def keyvals(text):
    out = {}
    for line in text.splitlines():
        if '=' in line:
            k, v = line.split('=', 1)
            out[k.strip()] = v.strip()
    return out


class Inputs:
    """Shapes, the sample and real surfaces made ready in OUT/inputs, once."""

    def __init__(self, tools, folder):
        self.tools, self.dir = tools, folder
        os.makedirs(folder, exist_ok=True)
        self.shapes = {}  # name -> {'volumes': {material: v}, 'area': a}
        self.real = {}    # name -> {'uns', 'bbox', 'size', 'expected'} or None when missing
        self.lock = threading.Lock()
        self.ready = set()

    def prepare_generated(self):
        r = run_tool([self.tools['shapes'], self.dir])
        if r.returncode != 0:
            sys.exit('bench_sweep_shapes failed: ' + r.stdout)
        for line in open(os.path.join(self.dir, 'shapes.tsv')):
            name, _, vols, _, area = line.rstrip('\n').split('\t')
            # The outer box's area too: its walls cut cells as the bodies' do.
            whole = keyvals(run_tool([self.tools['surface'], os.path.join(self.dir, name + '.geodef'),
                                      os.path.join(self.dir, name + '.area.uns')]).stdout)
            os.remove(os.path.join(self.dir, name + '.area.uns'))
            self.shapes[name] = {'volumes': {k: float(v) for k, v in (x.split('=') for x in vols.split(';'))},
                                 'body_area': float(area), 'farfield_area': float(whole['area']) - float(area)}
        # The sample: its triangles as a surface, its material point, its gap's volume.
        uns = os.path.join(self.dir, 'sample.uns')
        info = keyvals(run_tool([self.tools['surface'], SAMPLE, uns]).stdout)
        with open(os.path.join(self.dir, 'sample.points.geodef'), 'w') as f:
            f.writelines(l for l in open(SAMPLE) if l.startswith('material_point'))
            f.write('return\n')
        with open(os.path.join(self.dir, 'sample_csys.geodef'), 'w') as f:
            for l in open(SAMPLE):
                if l.startswith('define_model'):
                    f.write('define_coordinate_system name cyl type cylindrical origin 2 1 1 zaxis 1 0 0 xaxis 0 1 0\n')
                f.write(l)
        gap = float(keyvals(run_tool([self.tools['verdict'], uns, '--surface', uns]).stdout)['surface_volume'])
        # The bodies' area: all triangles but the outer box 4 x 2 x 2.
        self.shapes['sample'] = {'volumes': {'FLUID': gap}, 'body_area': float(info['area']) - 40.0,
                                 'farfield_area': 40.0}

    def shape_file(self, shape, ext):
        return os.path.join(self.dir, shape + ext)

    def real_surface(self, name):
        with self.lock:
            if name in self.real:
                return self.real[name]
            src = dict(REAL_SURFACES).get(name)
            path = os.path.join(GEOMETRY, src) if src else ''
            if not src or not os.path.exists(path):
                self.real[name] = None
                return None
            uns = os.path.join(self.dir, name + '.uns')
            info = keyvals(run_tool([self.tools['surface'], path, uns]).stdout)
            lo_hi = [float(x) for x in info['box'].split()]
            lo, hi = lo_hi[:3], lo_hi[3:]
            ext = [h - l for l, h in zip(lo, hi)]
            widest = max(ext)
            bbox = []
            for d in range(3):
                grow = 0.5 * max(ext[d], 0.25 * widest)
                bbox.append((lo[d] - grow, hi[d] + grow))
            size = float('%.3g' % (8 * float(info['mean_edge'])))
            box_volume = 1.0
            for l, h in bbox:
                box_volume *= h - l
            closed = info['free_edges'] == '0' and info['crowded_edges'] == '0'
            expected = None
            body = None
            if closed:
                body = abs(float(keyvals(run_tool([self.tools['verdict'], uns, '--surface', uns]).stdout)['surface_volume']))
                expected = {'*': box_volume - body}
            self.real[name] = {'uns': uns, 'size': size, 'expected': expected, 'body': body,
                               'body_area': float(info['area']),
                               'bbox': [bbox[0][0], bbox[1][0], bbox[2][0], bbox[0][1], bbox[1][1], bbox[2][1]]}
            return self.real[name]

    def real_geodef(self, name):
        """The real surface as a model file: one surface per family of its triangles."""
        with self.lock:
            path = os.path.join(self.dir, name + '.geodef')
            if os.path.exists(path):
                return path
            sys.path.insert(0, os.path.dirname(UNS_TO_FOAM))
            import uns as uns_reader
            r, f = self.real[name], uns_reader.read(self.real[name]['uns'])
            tris = {}
            for t, els in f['sections']:
                if t == 8:  # TRI_3
                    for _, pid, c in els:
                        tris.setdefault(pid, []).append(c)
            with open(path + '.part', 'w') as o:
                o.write('set_triangulation_tolerance %.6g\n' % (0.01 * r['size']))
                for pid, ts in sorted(tris.items()):
                    used = sorted({v for t in ts for v in t})
                    at = {v: i for i, v in enumerate(used)}
                    o.write('define_surface name S%d family F%d tetra_size %.6g\n' % (pid, pid, r['size']))
                    o.write('unstruct_mesh n_points %d n_triangles %d\n' % (len(used), len(ts)))
                    o.writelines('%.17g %.17g %.17g\n' % f['nodes'][v] for v in used)
                    o.writelines('%d %d %d\n' % (at[t[0]], at[t[1]], at[t[2]]) for t in ts)
                o.write('define_model %.6g natural_size %.6g\nreturn\n' % (4 * r['size'], r['size']))
            os.replace(path + '.part', path)
            return path


# ---- cases --------------------------------------------------------------------------------------


def cases_of(mode, quick):
    spec = MODES[mode]
    out = []
    for g in spec['groups']:
        if quick and not g['quick']:
            continue
        shapes = g['quick_shapes'] if quick and g['quick_shapes'] else g['shapes']
        sizes = g['quick_sizes'] if quick else g['sizes']
        for shape in shapes:
            for variant in g['variants']:
                for size in sizes:
                    opts = ' '.join(variant) if variant else '-'
                    out.append({'mode': mode, 'shape': shape, 'variant': list(variant), 'size': size,
                                'id': '%s/%s/%s/%s' % (mode, shape, opts.replace(' ', '_'), size)})
    return out


def input_args(inputs, case, kind):
    """The input options of a case's shape: the model file, or the surface with its material points."""
    shape = case['shape']
    if shape.startswith('real:'):
        r = inputs.real_surface(shape[5:])
        # -bodyfit with -uns dualises a volume mesh: the surface goes in as a model instead.
        given = ['-geodef', inputs.real_geodef(shape[5:])] if MODES[case['mode']].get('real') == 'geodef' else ['-uns', r['uns']]
        args = given + ['-bbox'] + ['%.9g' % x for x in r['bbox']]
        return args, r['size']
    if kind == 'csys':
        return ['-geodef', inputs.shape_file('sample_csys', '.geodef')], None
    if kind == 'uns':
        return ['-uns', inputs.shape_file(shape, '.uns'), '-geodef', inputs.shape_file(shape, '.points.geodef')], None
    model = SAMPLE if shape == 'sample' else inputs.shape_file(shape, '.geodef')
    return ['-geodef', model], None


def expected_volumes(inputs, case):
    shape = case['shape']
    if shape.startswith('real:'):
        r = inputs.real_surface(shape[5:])
        if MODES[case['mode']].get('real_volume') == 'body' and r['expected']:
            return {'*': r['body']}
        return r['expected']
    return inputs.shapes[shape]['volumes']


class Runner:
    def __init__(self, args, tools, inputs):
        self.args, self.tools, self.inputs = args, tools, inputs
        self.env = dict(os.environ, CAVFILL_BIN=tools['cavfill'])

    def gridbrick(self, argv, log, timeout):
        """Runs gridbrick in its own process group: (exit status or None on timeout, seconds, output)."""
        t0 = time.time()
        with open(log, 'w') as f:
            p = subprocess.Popen([self.tools['gridbrick']] + argv, stdout=f, stderr=subprocess.STDOUT,
                                 env=self.env, cwd=os.path.dirname(log), start_new_session=True)
            try:
                rc = p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
                rc = None
        with open(log, errors='replace') as f:
            text = f.read()
        return rc, time.time() - t0, text

    def run(self, case):
        spec = MODES[case['mode']]
        work = os.path.join(self.args.out, 'cases', re.sub(r'[^A-Za-z0-9_.+-]', '_', case['id']))
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        result = dict(case, outcome='', exit='', seconds=0.0, detail='', checks='', volume='', expected='',
                      elements='', quality='', foam='')
        if case['shape'].startswith('real:') and self.inputs.real_surface(case['shape'][5:]) is None:
            result.update(outcome='skipped', detail='surface not installed')
            return result
        kind = spec.get('input', 'geodef')
        shape_args, auto_size = input_args(self.inputs, case, kind)
        size = auto_size if case['size'] == 'auto' else case['size']
        case = dict(case, size=size)
        result['size'] = size
        out = os.path.join(work, 'mesh.geodef' if spec.get('output') == 'geodef' else 'mesh.uns')
        base = [a.replace('{dir}', work) for a in spec['base']]
        variant = list(case['variant'])
        pre = spec.get('pre')
        if pre:
            first = os.path.join(work, 'first.uns')
            if pre == 'blocking':
                how = variant.pop(0)
                pre_argv = shape_args + ['-minsize', str(size), '-out', first, '-ncpus', '1']
                if how == 'from_pure_cart':
                    pre_argv = ['-pure_cart', '-create_faces', '-cart', os.path.join(work, 'c.bin'), '-cart_uns'] + pre_argv
                model = [a for a in shape_args if a.endswith('.geodef')]
                argv = base + variant + ['-uns', first, '-geodef', model[-1] if model else shape_args[1]]
            elif pre == 'wrapfit':
                pre_argv = ['-uniform', '-bodyfit'] + shape_args + ['-minsize', str(size), '-out', first, '-ncpus', '1']
                argv = base + variant + ['-uns', first]
            else:  # hexcore, then the tetrahedra of the material filled again
                pre_argv = ['-hexcore'] + shape_args + ['-minsize', str(size), '-out', first, '-ncpus', '1']
                material = sorted(self.inputs.shapes.get(case['shape'], {}).get('volumes', {'FLUID': 0}))[0]
                argv = base + variant + ['-tet2hex', material, '-uns', first, '-minsize', str(size)]
            rc, secs, text = self.gridbrick(pre_argv, os.path.join(work, 'first.log'), self.args.timeout)
            if rc != 0 or not os.path.exists(first):
                result.update(outcome='skipped', detail='first run: exit %s %s' % (rc, last_message(text)))
                return result
        else:
            argv = base + variant + shape_args + ['-minsize', str(size)]
        argv += ['-out', out, '-ncpus', '1']
        result['command'] = 'gridbrick ' + ' '.join(argv)
        rc, secs, text = self.gridbrick(argv, os.path.join(work, 'run.log'), self.args.timeout)
        result['seconds'] = round(secs, 2)
        result['exit'] = 'timeout' if rc is None else rc
        wrote = os.path.exists(out)
        crash = crash_sign(text)
        if rc is None:
            result.update(outcome='TIMEOUT', detail='stopped after %ds' % self.args.timeout)
        elif rc < 0 or crash:
            result.update(outcome='CRASH', detail=crash or 'signal %d' % -rc)
        elif rc != 0:
            if wrote:
                result.update(outcome='WRONG', detail='exit %d left an output; %s' % (rc, last_message(text)))
            else:
                memory = 'Could not allocate' in text
                result.update(outcome='refusal', detail=('memory stop: ' if memory else '') + last_message(text))
        elif not wrote:
            result.update(outcome='WRONG', detail='exit 0 without an output file')
        else:
            self.judge(case, spec, out, result)
            if self.args.foam and result['outcome'] == 'valid':
                # checkMesh judges cells: an envelope has none, so it calls every point unused.
                result['foam'] = 'n/a (a surface)' if spec['volume'] == 'envelope' else foam_check(out, work)
        if not self.args.keep:
            for f in os.listdir(work):
                if f.endswith('.uns') or f.endswith('.bin') or f == 'mesh.geodef':
                    os.remove(os.path.join(work, f))
        return result

    def judge(self, case, spec, out, result):
        if spec.get('output') == 'geodef':
            # The wrapped surfaces come as a geodef model: judged as the envelope they make. The
            # internal walls the model declares are kept inside it (they part its materials, or
            # stand in one as baffles): they are no part of the envelope.
            uns = out[:-len('.geodef')] + '.uns'
            r = run_tool([self.tools['surface'], out, uns, '--no-internal-walls'])
            if r.returncode != 0:
                result.update(outcome='WRONG', detail='unreadable output: ' + last_message(r.stdout))
                return
            out = uns
        flags = ['--quality'] + (['--envelope'] if spec['volume'] == 'envelope' else [])
        if spec.get('outward'):
            flags.append('--outward')
        if case['shape'] in ALIGNED and spec['volume'] == 'staircase':
            flags += ['--aligned', self.inputs.shape_file(case['shape'], '.uns')]
        r = run_tool([self.tools['verdict'], out] + flags)
        kv = keyvals(r.stdout)
        first = r.stdout.splitlines()[0] if r.stdout else 'no verdict'
        failed = [] if first == 'valid' else first.replace('WRONG:', '').replace(',', ' ').split()
        if r.returncode == 2:
            result.update(outcome='WRONG', detail='unreadable output: ' + first)
            return
        failed = [c for c in failed if c not in spec.get('allow', [])]
        detail = []
        for c in failed:
            n = kv.get(c, '?')
            where = kv.get(c + '.first', '')
            detail.append('%s %s%s' % (c, n, ' (' + where + ')' if where else ''))
        result['volume'] = kv.get('volume', '')
        result['elements'] = kv.get('volume_elements', '') if spec['volume'] != 'envelope' else kv.get('shells', '')
        # Volumes per material.
        expected = expected_volumes(self.inputs, case)
        vol_detail = volume_miss(case, spec, kv, expected, self.inputs)
        if vol_detail:
            failed.append('volume')
            detail.append(vol_detail)
        if expected:
            result['expected'] = ';'.join('%s=%.6g' % kv_ for kv_ in sorted(expected.items()))
        q = []
        # Unjoined level steps are boundaries to the measures: they say nothing of such a mesh.
        unjoined = kv.get('hanging_faces', '0') != '0'
        for m, worse in ([] if unjoined else QUALITY_KEYS):
            w = kv.get('quality.%s.worst' % m)
            past = kv.get('quality.%s.past' % m, '0')
            if w is not None and past != '0':
                q.append('%s %s (%s past)' % (m, w, past))
        result['quality'] = '; '.join(q)
        result['checks'] = ','.join(failed)
        if failed:
            result.update(outcome='WRONG', detail='; '.join(detail))
        else:
            result.update(outcome='valid', detail=('quality: ' + result['quality']) if q else '')


QUALITY_KEYS = [('non_orthogonality', 'max'), ('internal_skewness', 'max'), ('boundary_skewness', 'max'),
                ('concave_corner', 'max'), ('cell_volume', 'min'), ('face_pyramids', 'min'), ('face_tets', 'min'),
                ('face_twist', 'min'), ('cell_determinant', 'min'), ('face_weight', 'min'), ('volume_ratio', 'min'),
                ('aspect_ratio', 'max'), ('cell_openness', 'max')]


def volume_miss(case, spec, kv, expected, inputs):
    """What misses in the volumes, '' when they are as expected."""
    how = spec['volume']
    if how in ('envelope', 'none') or not expected:
        return ''
    have = {k[len('family.'):]: float(v) for k, v in kv.items()
            if k.startswith('family.') and not k.endswith('.elements')}
    total = float(kv.get('volume', 'nan'))
    size = float(case['size'])
    shape = case['shape']
    info = inputs.real_surface(shape[5:]) if shape.startswith('real:') else inputs.shapes[shape]
    # Faces on the grid planes of the cells they meet (none straddles them): the staircase is exact, up
    # to the planes' offset over those faces.
    aligned = shape in ALIGNED and how == 'staircase' and kv.get('straddling') == '0'
    misses = []
    for material, want in sorted(expected.items()):
        got = total if material == '*' else have.get(material, 0.0)
        if how == 'exact':
            tol = 1e-9 * abs(want)
        elif aligned:
            tol = 2 * ALIGNED_OFFSET * float(kv.get('aligned_area', 'nan')) + 1e-9 * abs(want)
        elif how == 'fitted':  # a small part of the cells the walls cut
            tol = 0.2 * info['body_area'] * size + 1e-9 * abs(want)
        else:  # staircase: the cells the walls cut, kept or not
            # Cells are up to twice -minsize. The outer box's cut cells keep or drop the half beyond
            # their centres (the box of a real surface is the grid's own: none).
            tol = (2 * info['body_area'] + info.get('farfield_area', 0.0)) * size + 1e-9 * abs(want)
        if not abs(got - want) <= tol:
            misses.append('%s %.6g of %.6g' % (material, got, want))
    # Volume elements of a family that is no expected material (ORFN cells, say) are a miss too.
    if '*' not in expected:
        for material, got in sorted(have.items()):
            if material not in expected and got != 0.0:
                misses.append('%s %.6g of none' % (material, got))
    return ('volume ' + ', '.join(misses)) if misses else ''


CRASH_SIGNS = ['assertion failed', 'AddressSanitizer', 'runtime error:', 'terminate called', 'Segmentation fault',
               'LeakSanitizer']


def crash_sign(text):
    for s in CRASH_SIGNS:
        i = text.find(s)
        if i >= 0:
            line = text[text.rfind('\n', 0, i) + 1:text.find('\n', i) if text.find('\n', i) >= 0 else len(text)]
            return line.strip()[:160]
    return ''


def last_message(text):
    lines = [l.strip() for l in text.splitlines() if l.strip() and l.strip() != 'gridbrick finished']
    for l in reversed(lines):
        if re.search(r'error|Error|refus|cannot|could not|Could not|leak|fail', l):
            return l[:160]
    return lines[-1][:160] if lines else ''


def foam_check(mesh, work):
    case = os.path.join(work, 'foam')
    r = run_tool(['python3', UNS_TO_FOAM, mesh, case])
    if r.returncode != 0:
        return 'conversion failed'
    r = run_tool(['bash', '-c', 'source %s >/dev/null 2>&1; cd "%s" && checkMesh' % (FOAM_BASHRC, case)])
    shutil.rmtree(case, ignore_errors=True)
    if 'Mesh OK' in r.stdout:
        return 'Mesh OK'
    failed = [l.strip().lstrip('*') for l in r.stdout.splitlines() if l.strip().startswith('***')]
    return '; '.join(failed)[:300] or 'checkMesh: ' + last_message(r.stdout)


# ---- report -------------------------------------------------------------------------------------

COLUMNS = ['id', 'mode', 'shape', 'options', 'size', 'outcome', 'exit', 'seconds', 'detail', 'checks', 'volume',
           'expected', 'elements', 'quality', 'foam', 'command']
ORDER = ['valid', 'refusal', 'WRONG', 'CRASH', 'TIMEOUT', 'skipped']


def cell(x):
    return str(x).replace('\t', ' ').replace('\n', ' ').replace('|', '/')


def report(mode, results, out):
    with open(os.path.join(out, 'results.tsv'), 'w') as f:
        f.write('\t'.join(COLUMNS) + '\n')
        for r in results:
            r['options'] = ' '.join(r['variant']) or '-'
            f.write('\t'.join(cell(r.get(c, '')) for c in COLUMNS) + '\n')
    lines = ['| shape | options | size | outcome | detail |', '|---|---|---|---|---|']
    for r in results:
        d = r['detail'] + ((' / checkMesh: ' + r['foam']) if r.get('foam') else '')
        lines.append('| %s | %s | %s | %s | %s |' % (r['shape'], cell(r['options']), r['size'], r['outcome'],
                                                     cell(d)[:300]))
    counts = {}
    for r in results:
        counts[r['outcome']] = counts.get(r['outcome'], 0) + 1
    lines.append('')
    lines.append('%s: %d cases; ' % (mode, len(results)) +
                 ', '.join('%s %d' % (k, counts[k]) for k in ORDER if k in counts))
    text = '\n'.join(lines) + '\n'
    with open(os.path.join(out, 'table.md'), 'w') as f:
        f.write(text)
    return text


def main():
    ap = argparse.ArgumentParser(description='gridbrick mode sweeps (see the header of this file)')
    ap.add_argument('mode', choices=sorted(MODES))
    ap.add_argument('--build', default=os.path.join(ROOT, 'build-rel'))
    ap.add_argument('--quick', action='store_true')
    ap.add_argument('--filter')
    ap.add_argument('--jobs', type=int, default=2)
    ap.add_argument('--timeout', type=float, default=300)
    ap.add_argument('--foam', action='store_true')
    ap.add_argument('--out')
    ap.add_argument('--keep', action='store_true')
    ap.add_argument('--list', action='store_true')
    args = ap.parse_args()
    args.out = os.path.abspath(args.out or os.path.join('/tmp/gb_sweep', args.mode))
    b = os.path.abspath(args.build)
    tools = {'gridbrick': os.path.join(b, 'src/app/gridbrick'), 'cavfill': os.path.join(b, 'src/filler/cavfill'),
             'verdict': os.path.join(b, 'bench/sweep/bench_mesh_verdict'),
             'surface': os.path.join(b, 'bench/sweep/bench_surface_to_domain'),
             'shapes': os.path.join(b, 'bench/sweep/bench_sweep_shapes')}
    missing = [p for p in tools.values() if not os.access(p, os.X_OK)]
    if missing:
        sys.exit('missing tools (build them): ' + ' '.join(missing))
    cases = cases_of(args.mode, args.quick)
    if args.filter:
        cases = [c for c in cases if re.search(args.filter, c['id'])]
    if args.list:
        for c in cases:
            print(c['id'])
        return 0
    os.makedirs(args.out, exist_ok=True)
    inputs = Inputs(tools, os.path.join(args.out, 'inputs'))
    inputs.prepare_generated()
    runner = Runner(args, tools, inputs)
    results = [None] * len(cases)
    done = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {pool.submit(runner.run, c): i for i, c in enumerate(cases)}
        for fut in concurrent.futures.as_completed(futures):
            i = futures[fut]
            try:
                results[i] = fut.result()
            except Exception as e:  # a fault of the harness, not of the mesher: say so in the table
                results[i] = dict(cases[i], outcome='skipped', detail='harness: %r' % e)
            done += 1
            r = results[i]
            print('[%d/%d] %s: %s %s' % (done, len(cases), r['id'], r['outcome'], r['detail'][:120]),
                  file=sys.stderr, flush=True)
    print(report(args.mode, results, args.out))
    return 0


if __name__ == '__main__':
    sys.exit(main())
