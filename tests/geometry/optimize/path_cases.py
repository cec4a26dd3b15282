#!/usr/bin/python3 -S
# Inputs and checks of the reaction-path tests on the HOOH valence model of
# model_energy.py (minima at cos(phi) = -0.375, E = -0.00640625; saddles at
# 0 and 180 degrees, the trans one at E = -0.0025). Standard library only.
#   make                 writes the inputs into the current directory
#   check KIND NAME ...  tests the outputs and prints what is wrong (nothing
#                        when all is right)
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_energy  # noqa: E402

BOHR = 1.8897259885789233          # bohr per angstrom, as the program
MASS = {1: 1.007825, 7: 14.00307, 8: 15.99491}  # the program's element masses (amu)
EMIN = -0.00640625
ETS = -0.0025


def hooh(phi_deg, r=2.8, t=100.0, rh=1.8, t2=None):
    # H O O H: bonds r(O-O), rh(O-H), bends t (and t2 at the second O),
    # torsion phi; at the defaults every term but the torsion is at rest.
    t2 = t if t2 is None else t2
    th, th2, ph = math.radians(t), math.radians(t2), math.radians(phi_deg)
    return [(1, (rh * math.cos(th), rh * math.sin(th), 0.0)), (8, (0.0, 0.0, 0.0)), (8, (r, 0.0, 0.0)),
            (1, (r - rh * math.cos(th2), rh * math.sin(th2) * math.cos(ph), rh * math.sin(th2) * math.sin(ph)))]


def turned(atoms, angle=0.4, shift=(0.3, -0.2, 0.5)):
    # The structure rotated about the axis (1, 1, 1) and moved.
    a = [1 / math.sqrt(3)] * 3
    c, s, t = math.cos(angle), math.sin(angle), 1 - math.cos(angle)
    x, y, z = a
    R = [[t * x * x + c, t * x * y - s * z, t * x * z + s * y], [t * x * y + s * z, t * y * y + c, t * y * z - s * x],
         [t * x * z - s * y, t * y * z + s * x, t * z * z + c]]
    return [(Z, tuple(sum(R[r][k] * p[k] for k in range(3)) + shift[r] for r in range(3))) for Z, p in atoms]


def flat(atoms):
    return [c for _, p in atoms for c in p]


def gradient(x, model="hooh"):
    return model_energy.evaluate(model, x, len(x) // 3)


def hessian(x, h=1e-5, model="hooh"):
    # Central differences of the exact gradient, as the model program does.
    m = len(x)
    cols = []
    for p in range(m):
        xp, xm = list(x), list(x)
        xp[p] += h
        xm[p] -= h
        gp, gm = gradient(xp, model)[1], gradient(xm, model)[1]
        cols.append([(a - b) / (2 * h) for a, b in zip(gp, gm)])
    return [[0.5 * (cols[r][c] + cols[c][r]) for c in range(m)] for r in range(m)]


def energy_group(x, model="hooh"):
    e, g = gradient(x, model)
    H = hessian(x, model=model)
    packed = [H[r][c] for r in range(len(x)) for c in range(r + 1)]
    fmt = lambda v: ", ".join("%.15e" % a for a in v)
    return " $energy\n  e=%.15e\n  g=%s\n  h=%s\n $end\n" % (e, fmt(g), fmt(packed))


def write(name, task, structures, opt="", provided=True, model="hooh"):
    with open(name + ".inp", "w") as f:
        f.write(" $system memory=32 disk=-16 $end\n $control task=%s theory=script $end\n" % task)
        f.write(" $optimize %s $end\n" % opt)
        for atoms in structures:
            f.write(" $molecule units=bohr\n  cartesian\n")
            for Z, p in atoms:
                f.write("  %d %.12f %.12f %.12f\n" % (Z, p[0], p[1], p[2]))
            f.write(" $end\n")
        if provided:
            f.write(energy_group(flat(structures[0]), model))


def make():
    ts = hooh(180.0)
    write("irc", "irc", [ts], "radius=0.1 tolerance=1e-5")
    write("ircback", "irc", [ts], "radius=0.1 tolerance=1e-5 back=1")
    # One cycle per sphere: no point converges.
    write("irccap", "irc", [ts], "radius=0.1 tolerance=1e-5 points=3 steps=1")
    write("irc4", "irc4", [ts], "radius=0.05 points=30 tolerance=1e-6")
    # A harmonic triangle of three masses at its minimum (sides 2 bohr), left
    # uphill along its stiffest mode: a mild surface, on which the path is
    # made of Runge-Kutta steps.
    tri = [(1, (0.0, 0.0, 0.0)), (7, (2.0, 0.0, 0.0)), (8, (1.0, math.sqrt(3.0), 0.0))]
    write("irc4up", "irc4", [tri], "radius=0.05 points=4 follow=3", model="harmonic")
    write("ircmin", "irc", [hooh(math.degrees(math.acos(-0.375)))])
    # From the saddle but with no Hessian given: refused, saying what to give.
    write("ircnone", "irc", [ts], provided=False)
    # Started away from a saddle, without a provided gradient: down the
    # gradient computed at the start.
    write("ircdown", "irc", [hooh(150.0)], "saddle=0", provided=False)
    # Gradient-extremal path from the minimum along its softest mode.
    write("extremal", "extremal", [hooh(math.degrees(math.acos(-0.375)))], "points=5 radius=0.05")
    # Two structures at rest in every term but the torsion, 100 and 230
    # degrees, the second turned and moved: the line between them in
    # internal coordinates crosses the trans saddle at s = 80/130.
    write("saddle", "saddle", [hooh(100.0), turned(hooh(230.0))], "tolerance=1e-6", provided=False)
    # The same line with two cycles: the maximisation has not converged.
    write("saddlecap", "saddle", [hooh(100.0), turned(hooh(230.0))], "tolerance=1e-6 steps=2", provided=False)
    # Mirror images (torsion +-acos(-0.375), bonds and bends off rest), the
    # second turned and moved: five transit points, the middle one on the
    # surface s = 1/2, which is the torsion 180, whose minimum is the trans
    # saddle.
    tm = math.degrees(math.acos(-0.375))
    ends = [hooh(tm, r=2.9, t=95.0, rh=1.75), turned(hooh(360 - tm, r=2.9, t=95.0, rh=1.75))]
    write("transit", "transit", ends, "points=5 tolerance=1e-6", provided=False)
    write("transit1", "transit", [hooh(tm), hooh(360 - tm)], "points=1", provided=False)
    # Chains of 7 structures between perturbed minima: the maximised point
    # must reach the trans saddle and the free ends the minima.
    ends = [hooh(tm + 6.0, r=2.85, t=103.0), turned(hooh(360 - tm - 4.0, rh=1.75, t=98.0))]
    write("pathx", "pathx", ends, "tolerance=1e-6 steps=30 exact=1", provided=False)
    # The same with the default updated Hessian models.
    write("pathxdef", "pathx", ends, "tolerance=1e-6 steps=60", provided=False)
    write("path", "path", ends, "tolerance=1e-6 steps=100", provided=False)
    write("pathx1", "pathx", ends, "points=1", provided=False)
    write("path1", "path", ends[:1], provided=False)
    write("saddle1", "saddle", [hooh(100.0)], provided=False)
    write("saddle2", "saddle", [hooh(100.0), hooh(100.0)], provided=False)


# ---- small linear algebra -------------------------------------------------

def jacobi(A):
    # Eigenvalues (ascending) and eigenvectors (columns, largest-modulus
    # element positive) of the symmetric matrix A.
    n = len(A)
    A = [row[:] for row in A]
    V = [[float(i == j) for j in range(n)] for i in range(n)]
    for _ in range(100):
        off = sum(A[i][j] ** 2 for i in range(n) for j in range(n) if i != j)
        if off < 1e-30:
            break
        for p in range(n):
            for q in range(p + 1, n):
                if abs(A[p][q]) < 1e-300:
                    continue
                th = 0.5 * math.atan2(2 * A[p][q], A[q][q] - A[p][p])
                c, s = math.cos(th), math.sin(th)
                for k in range(n):
                    akp, akq = A[k][p], A[k][q]
                    A[k][p], A[k][q] = c * akp - s * akq, s * akp + c * akq
                for k in range(n):
                    apk, aqk = A[p][k], A[q][k]
                    A[p][k], A[q][k] = c * apk - s * aqk, s * apk + c * aqk
                for k in range(n):
                    vkp, vkq = V[k][p], V[k][q]
                    V[k][p], V[k][q] = c * vkp - s * vkq, s * vkp + c * vkq
    e = [A[i][i] for i in range(n)]
    order = sorted(range(n), key=lambda i: e[i])
    vecs = []
    for i in order:
        v = [V[k][i] for k in range(n)]
        big = max(range(n), key=lambda k: abs(v[k]))
        if v[big] < 0:
            v = [-a for a in v]
        vecs.append(v)
    return [e[i] for i in order], vecs


def norm(v):
    return math.sqrt(sum(a * a for a in v))


def torsion(x):
    sub = lambda u, v: [p - q for p, q in zip(u, v)]
    cr = lambda u, v: [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
    dt = lambda u, v: sum(p * q for p, q in zip(u, v))
    a, b, c, d = (x[3 * i:3 * i + 3] for i in range(4))
    b1, b2, b3 = sub(b, a), sub(c, b), sub(d, c)
    n1, n2 = cr(b1, b2), cr(b2, b3)
    return math.degrees(math.acos(max(-1, min(1, dt(n1, n2) / math.sqrt(dt(n1, n1) * dt(n2, n2))))))


# ---- output readers -------------------------------------------------------

def lines(name):
    return open(name + ".out").read().splitlines()


def irc_table(name):
    # The final table: (distance, energy, Cartesian structure in bohr) per
    # point, in printed order.
    text = lines(name)
    start = max(i for i, l in enumerate(text) if l.startswith(" REACTION PATH:"))
    pts = []
    for l in text[start:]:
        w = l.split()
        if l.startswith("IRC> path point"):
            pts.append([float(w[6]), float(w[9]), []])
        elif l.startswith("IRC>") and len(w) == 5 and pts:
            pts[-1][2] += [float(v) * BOHR for v in w[2:5]]
    return pts


def stop_point(name):
    # The point at which the path stopped, printed once before the final
    # table: (energy, Cartesian structure in bohr).
    text = lines(name)
    end = max(i for i, l in enumerate(text) if l.startswith(" REACTION PATH:"))
    stop = max(i for i, l in enumerate(text[:end]) if "Vicinity of a Stationary Point --- STOP." in l)
    e, x = None, []
    for l in text[stop:end]:
        w = l.split()
        if l.startswith("IRC> path point"):
            e = float(w[9])
        elif l.startswith("IRC>") and len(w) == 5:
            x += [float(v) * BOHR for v in w[2:5]]
    return e, x


def weights(Z):
    return [math.sqrt(MASS[z]) for z in Z for _ in range(3)]


# ---- steepest-descent reference ------------------------------------------

def steepest_descent(x0, direction, sm, smax, ds=0.002, gmin=1e-9, dtmax=2.0):
    # The mass-weighted steepest-descent path from the saddle x0 leaving
    # along direction: the flow dq/dt = -g_q by RK4 with the step limited to
    # an arc of ds and a time of dtmax (RK4 is stable on the HOOH model up to
    # 2.78 / 0.528 = 5.3), started 1e-4 along the direction, ended at
    # |g_q| < gmin. Returns (arc, q) pairs.
    q = [a * s + 1e-4 * d for a, s, d in zip(x0, sm, direction)]
    gq = lambda q: [g / s for g, s in zip(gradient([a / s for a, s in zip(q, sm)])[1], sm)]
    path = [(0.0, [a * s for a, s in zip(x0, sm)]), (1e-4, q)]
    s = 1e-4
    while s < smax:
        g1 = gq(q)
        if norm(g1) < gmin:  # the minimum
            break
        dt = min(dtmax, ds / max(norm(g1), 1e-300))
        k = [g1]
        for f in (0.5, 0.5, 1.0):
            k.append(gq([a - f * dt * b for a, b in zip(q, k[-1])]))
        qn = [a - dt / 6 * (b + 2 * c + 2 * d + e) for a, b, c, d, e in zip(q, *k)]
        s += norm([a - b for a, b in zip(qn, q)])
        q = qn
        path.append((s, q))
    return path


def align(x, ref, m):
    # x moved by the rotation and translation that minimise the m-weighted
    # squared distance to ref (Horn's quaternion method); x, ref Cartesian.
    N = len(x) // 3
    W = sum(m[3 * a] for a in range(N))
    cx = [sum(m[3 * a] * x[3 * a + t] for a in range(N)) / W for t in range(3)]
    cr = [sum(m[3 * a] * ref[3 * a + t] for a in range(N)) / W for t in range(3)]
    S = [[sum(m[3 * a] * (x[3 * a + i] - cx[i]) * (ref[3 * a + j] - cr[j]) for a in range(N)) for j in range(3)]
         for i in range(3)]
    (xx, xy, xz), (yx, yy, yz), (zx, zy, zz) = S
    K = [[xx + yy + zz, yz - zy, zx - xz, xy - yx], [yz - zy, xx - yy - zz, xy + yx, zx + xz],
         [zx - xz, xy + yx, -xx + yy - zz, yz + zy], [xy - yx, zx + xz, yz + zy, -xx - yy + zz]]
    e, V = jacobi(K)
    q0, q1, q2, q3 = V[-1]
    R = [[q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2)],
         [2 * (q1 * q2 + q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 - q0 * q1)],
         [2 * (q1 * q3 - q0 * q2), 2 * (q2 * q3 + q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3]]
    out = []
    for a in range(N):
        d = [x[3 * a + t] - cx[t] for t in range(3)]
        out += [cr[r] + sum(R[r][c] * d[c] for c in range(3)) for r in range(3)]
    return out


def at_arc(path, s):
    for (s0, q0), (s1, q1) in zip(path, path[1:]):
        if s0 <= s <= s1:
            f = (s - s0) / (s1 - s0)
            return [a + f * (b - a) for a, b in zip(q0, q1)]
    return path[-1][1]


def check_irc(fwd, back):
    bad = []
    Z = [1, 8, 8, 1]
    sm = weights(Z)
    pts = irc_table(fwd)
    if not any("Vicinity of a Stationary Point --- STOP." in l for l in lines(fwd)):
        bad.append("no stop near the minimum")
    es = [p[1] for p in pts]
    if len(es) < 3 or any(b >= a for a, b in zip(es, es[1:])):
        bad.append("energies not falling: %s" % es)
    if abs(es[-1] - EMIN) > 1e-4:
        bad.append("last energy %.8f, minimum %.8f" % (es[-1], EMIN))
    # The point that stopped the path is listed with the structure its
    # energy was computed at (the model's energy there, to the printed
    # digits), not one step beyond it.
    e, x = stop_point(fwd)
    if e is None or len(x) != 12:
        bad.append("no structure of the stop point")
    elif abs(gradient(x)[0] - e) > 2e-8:
        bad.append("stop point listed with E = %.8f, its structure has E = %.10f" % (e, gradient(x)[0]))
    # The mirror path: z negated, distances negated, listed from the end.
    # Both paths are converged to the tolerances 1e-5 (gradient) and 1e-3
    # (step), and a point may carry a rigid motion that the sphere
    # constraint barely sees: they agree to that level after alignment.
    m2 = [a * a for a in sm]
    bpts = irc_table(back)[::-1]
    if len(bpts) != len(pts):
        bad.append("back: %d points, forward %d" % (len(bpts), len(pts)))
    for (s, e, x), (sb, eb, xb) in zip(pts, bpts):
        mirror = align([v if i % 3 != 2 else -v for i, v in enumerate(x)], xb, m2)
        if abs(s + sb) > 1e-5 or abs(e - eb) > 1e-5 or max(abs(a - b) for a, b in zip(mirror, xb)) > 2e-3:
            bad.append("back point at %.6f is not the mirror image" % s)
            break
    # The steepest-descent path at the same arc lengths; its start direction
    # is minus the lowest mode of the mass-weighted Hessian.
    x0 = pts[0][2]
    H = hessian(x0)
    Hq = [[H[r][c] / (sm[r] * sm[c]) for c in range(12)] for r in range(12)]
    e, V = jacobi(Hq)
    ref = steepest_descent(x0, [-a for a in V[0]], sm, pts[-1][0] + 0.01)
    # A point may carry a rigid motion that the sphere constraint barely
    # sees: it is compared after alignment onto the reference structure.
    worst = 0.0
    for s, _, x in pts[1:]:
        r = [a / b for a, b in zip(at_arc(ref, s), sm)]
        q = [a * b for a, b in zip(align(x, r, m2), sm)]
        worst = max(worst, norm([a - b for a, b in zip(q, at_arc(ref, s))]))
    if worst > 2e-3:
        bad.append("largest distance from the steepest-descent path %.2e" % worst)
    return bad


# ---- descent paths and IRC4 ---------------------------------------------

def check_descent(name):
    # Energies fall to a stop within 1e-4 of the minimum.
    bad = []
    es = [p[1] for p in irc_table(name)]
    if not any("Vicinity of a Stationary Point --- STOP." in l for l in lines(name)):
        bad.append("no stop near the minimum")
    if len(es) < 3 or any(b >= a for a, b in zip(es, es[1:])):
        bad.append("energies not falling: %s" % es)
    elif abs(es[-1] - EMIN) > 1e-4:
        bad.append("last energy %.8f, minimum %.8f" % (es[-1], EMIN))
    return bad


def irc4_events(name):
    # The output of IRC4 in order: ("mol", structure in bohr) for every
    # calculated path point, ("rk", h) for a Runge-Kutta step, ("g", [k1, k2,
    # k3, k4]) for its printed directions, ("point", E, rejected) after every
    # point but the first.
    text = lines(name)
    ev, cur, n = [], None, 0
    for i, l in enumerate(text):
        w = l.split()
        if l.startswith("mol>$molecule"):
            cur = []
        elif cur is not None and l.startswith("mol>") and len(w) == 5:
            cur += [float(v) * BOHR for v in w[2:5]]
        elif cur is not None and l.startswith("mol>$end"):
            ev.append(("mol", cur))
            n, cur = len(cur), None
        elif l.startswith(" step ") and ": Runge-Kutta, h =" in l:
            ev.append(("rk", float(l.split("=")[1])))
        elif l == "g:":
            rows = [[float(v) for v in text[i + 1 + r].split()] for r in range(n)]
            ev.append(("g", [[rows[r][c] for r in range(n)] for c in range(4)]))
        elif l.startswith(" point: E ="):
            ev.append(("point", float(w[3].rstrip(",")), "rejected" in l))
    return ev


def irc4_path(ev):
    # [energy, structure] of the accepted path points (the start's energy
    # is None).
    pts, last = [], None
    for e in ev:
        if e[0] == "mol":
            if pts:
                last = e[1]
            else:
                pts.append([None, e[1]])
        elif e[0] == "point" and not e[2]:
            pts.append([e[1], last])
    return pts


def check_irc4_steps(name, Z, model, sigma, least):
    # Every Runge-Kutta step against the classical scheme on the normalised
    # mass-weighted gradient (sigma g / |g|), re-implemented here from the
    # printed start of the step (8 decimals in angstrom, hence the limits):
    # its four directions and the point that it reaches.
    bad = []
    sm = weights(Z)
    gq = lambda q: [g / s for g, s in zip(gradient([a / s for a, s in zip(q, sm)], model)[1], sm)]
    unit = lambda g: [sigma * a / norm(g) for a in g]
    here = pending = h = expect = None
    count, wk, wx = 0, 0.0, 0.0
    for e in irc4_events(name):
        if e[0] == "mol":
            if expect is not None:
                wx = max(wx, max(abs(a - b) for a, b in zip(e[1], expect)))
                expect = None
            pending = e[1] if here is not None else None
            here = here if here is not None else e[1]
        elif e[0] == "point" and not e[2]:
            here = pending
        elif e[0] == "rk":
            h = e[1]
        elif e[0] == "g" and h is not None:
            q = [a * s for a, s in zip(here, sm)]
            k1 = unit(gq(q))
            k2 = unit(gq([a + h / 2 * b for a, b in zip(q, k1)]))
            k3 = unit(gq([a + h / 2 * b for a, b in zip(q, k2)]))
            k4 = unit(gq([a + h * b for a, b in zip(q, k3)]))
            for u, v in zip(e[1], (k1, k2, k3, k4)):
                wk = max(wk, max(abs(a - b) for a, b in zip(u, v)))
            qn = [a + h / 6 * (b + 2 * c + 2 * d + f) for a, b, c, d, f in zip(q, k1, k2, k3, k4)]
            expect = [a / s for a, s in zip(qn, sm)]
            count, h = count + 1, None
    if count < least:
        bad.append("%d Runge-Kutta steps, expected at least %d" % (count, least))
    if wk > 1e-5:
        bad.append("directions differ from the re-implementation by %.2e" % wk)
    if wx > 1e-6:
        bad.append("points differ from the re-implementation by %.2e bohr" % wx)
    return bad


def check_irc4(name):
    # IRC4 from the trans saddle (leaving along plus the lowest mode, like
    # IRC with back=1): the energy falls at every accepted point, the points
    # stay on the mass-weighted steepest-descent path integrated here (the
    # path that the IRC test follows), and the path ends, before its 30
    # steps, at that path's end, the minimum, within 1e-4 bohr in every
    # Cartesian component (no alignment).
    bad = []
    text = lines(name)
    Z = [1, 8, 8, 1]
    sm = weights(Z)
    if not any(l.startswith(" The path has reached a stationary point") for l in text):
        bad.append("no stop at a stationary point")
    pts = irc4_path(irc4_events(name))
    es = [ETS] + [p[0] for p in pts[1:]]
    # (Near the end the changes are below the 10 printed decimals.)
    if len(es) < 5 or any(b > a for a, b in zip(es, es[1:])) or not es[1] < es[0]:
        bad.append("energies not falling: %s" % es)
    elif abs(es[-1] - EMIN) > 1e-9:
        bad.append("last energy %.10f, minimum %.10f" % (es[-1], EMIN))
    x0 = pts[0][1]
    H = hessian(x0)
    Hq = [[H[r][c] / (sm[r] * sm[c]) for c in range(12)] for r in range(12)]
    e, V = jacobi(Hq)
    ref = steepest_descent(x0, V[0], sm, 10.0, ds=0.01, gmin=1e-7, dtmax=4.0)
    worst = 0.0
    for _, x in pts:
        q = [a * b for a, b in zip(x, sm)]
        worst = max(worst, min(segment_distance(q, a, b) for (_, a), (_, b) in zip(ref, ref[1:])))
    # Second-order steps of arc 0.1 near the saddle, where the Hessian
    # changes fastest, leave the path by 4e-3 (0.05: 1e-3).
    if worst > 5e-3:
        bad.append("largest distance from the steepest-descent path %.2e" % worst)
    xe = [a / b for a, b in zip(ref[-1][1], sm)]
    dev = max(abs(a - b) for a, b in zip(pts[-1][1], xe))
    if dev > 1e-4:
        bad.append("end %.2e bohr from the minimum of the path" % dev)
    return bad


def check_irc4up(name):
    # Uphill along the stiffest mode of the harmonic triangle: the energy
    # rises at every point, the Runge-Kutta steps are the classical scheme,
    # the path ends at its step limit and says so.
    bad = []
    text = lines(name)
    if not any(l.startswith(" Step limit of 4 reached") for l in text):
        bad.append("no step-limit message")
    es = [p[0] for p in irc4_path(irc4_events(name))[1:]]
    if len(es) != 5 or any(b <= a for a, b in zip(es, es[1:])) or es[0] <= 0:
        bad.append("energies not rising over 5 points: %s" % es)
    return bad + check_irc4_steps(name, [1, 7, 8], "harmonic", 1.0, 3)


def segment_distance(q, a, b):
    # Distance of q from the segment a b.
    d = [v - u for u, v in zip(a, b)]
    t = max(0.0, min(1.0, sum((p - u) * w for p, u, w in zip(q, a, d)) / max(sum(w * w for w in d), 1e-300)))
    return norm([p - u - t * w for p, u, w in zip(q, a, d)])


def final_structure(name, prefix="MOL>"):
    # The last structure printed behind prefix (Cartesian form), bohr.
    x, cur = [], None
    for l in lines(name):
        w = l.split()
        if l.startswith(prefix + "$molecule"):
            cur = []
        elif cur is not None and l.startswith(prefix) and len(w) == 5:
            cur += [float(v) * BOHR for v in w[2:5]]
        elif cur is not None and l.startswith(prefix + "$end"):
            x, cur = cur, None
    return x


def check_saddle_cap(name):
    # At the cycle limit the highest point is reported as a geometry, never
    # behind MOL>, which stands for a structure the task converged on.
    bad = []
    text = lines(name)
    if not any(l.startswith(" Cycle limit of 2 reached: the maximisation has not converged") for l in text):
        bad.append("no cycle-limit line")
    if " CONVERGED!" in text:
        bad.append("converged in 2 cycles")
    if not any(l.startswith(" Highest point: E =") for l in text):
        bad.append("no highest point")
    if any(l.startswith("MOL>") for l in text):
        bad.append("the unconverged highest point printed behind MOL>")
    return bad


def check_saddle(name):
    # The highest point of the line is the trans saddle: E = -c1 + c2,
    # torsion 180 degrees, bonds and bends at rest.
    bad = []
    text = lines(name)
    if " CONVERGED!" not in text:
        bad.append("not converged")
    e = [float(l.split("=")[1]) for l in text if l.startswith(" Highest point: E =")]
    if len(e) != 1 or abs(e[0] - ETS) > 1e-8:
        bad.append("highest energy %s, saddle %.8f" % (e, ETS))
    x = final_structure(name)
    if len(x) != 12 or abs(torsion(x) - 180.0) > 1e-4:
        bad.append("torsion %s" % (torsion(x) if len(x) == 12 else None))
    elif abs(math.dist(x[3:6], x[6:9]) - 2.8) > 1e-6 or abs(math.dist(x[0:3], x[3:6]) - 1.8) > 1e-6:
        bad.append("bonds")
    return bad


def check_transit(name):
    # Mirror-image ends: a symmetric profile, the middle point at the
    # trans saddle.
    bad = []
    text = lines(name)
    es = [float(l.split("=")[1]) for l in text if l.startswith("MOL> Energy =")]
    ends = [float(l.split("=")[1].split(",")[0]) for l in text if l.startswith(" Energy =") and "no optimization" in l]
    if len(es) != 3 or len(ends) != 2:
        bad.append("%d optimised points, %d ends" % (len(es), len(ends)))
        return bad
    if abs(es[1] - ETS) > 1e-8:
        bad.append("middle point %.8f, saddle %.8f" % (es[1], ETS))
    if abs(es[0] - es[2]) > 1e-7 or abs(ends[0] - ends[1]) > 1e-8:
        bad.append("profile not symmetric: %s %s" % (es, ends))
    if not es[0] < ends[0] or not es[0] < es[1]:
        bad.append("points 1 and 3 are not below their neighbours: %s %s" % (es, ends))
    if not any(l.startswith(" PLOT") for l in text):
        bad.append("no profile")
    return bad


def structures(name, prefix):
    # Every structure printed behind prefix (Cartesian form), bohr.
    out, cur = [], None
    for l in lines(name):
        w = l.split()
        if l.startswith(prefix + "$molecule"):
            cur = []
        elif cur is not None and l.startswith(prefix) and len(w) == 5:
            cur += [float(v) * BOHR for v in w[2:5]]
        elif cur is not None and l.startswith(prefix + "$end"):
            out.append(cur)
            cur = None
    return out


def check_extremal(name, tol=1e-4):
    # Every point of the final table is a gradient-extremal point: the
    # gradient is an eigenvector of the Hessian (rigid motions projected
    # out), |(1 - u u^T) H g| <= tol with u = g/|g|.
    bad = []
    text = lines(name)
    es = [float(l.split("E=")[1]) for l in text if l.startswith("PATH> n=")]
    xs = structures(name, "PATH>")
    if len(xs) != 4 or len(es) != 4:
        bad.append("%d points, expected 4" % len(xs))
        return bad
    for k, x in enumerate(xs):
        g = gradient(x)[1]
        H = hessian(x)
        Rv = rigid(x)
        n = len(x)
        P = [[float(i == j) - sum(r[i] * r[j] for r in Rv) for j in range(n)] for i in range(n)]
        Hg = [sum(H[i][j] * g[j] for j in range(n)) for i in range(n)]
        Hg = [sum(P[i][j] * Hg[j] for j in range(n)) for i in range(n)]
        gn = norm(g)
        u = [a / gn for a in g]
        ug = sum(a * b for a, b in zip(u, Hg))
        res = norm([a - ug * b for a, b in zip(Hg, u)])
        if res > tol:
            bad.append("point %d: |(1 - uu)Hg| = %.2e" % (k + 1, res))
    if any(b <= a for a, b in zip(es, es[1:])) or es[0] <= EMIN:
        bad.append("energies do not rise from the minimum: %s" % es)
    return bad


def neb_fixture():
    # (energy, structure in bohr) of the images of fixtures/hooh_neb.txt.
    out = []
    for l in open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "hooh_neb.txt")):
        w = l.split()
        if w and w[0] == "image":
            out.append((float(w[2]), [float(v) for v in w[3:]]))
    return out


def check_chain(name, tol_neb=1e-4):
    # The converged chain of 7: ends at the minima, the maximised middle at
    # the trans saddle, every structure (after a weighted fit) within
    # tol_neb bohr of the climbing-image NEB chain with the same tangent and
    # spacing rule.
    bad = []
    text = lines(name)
    if " OPTIMIZATION CONVERGED!" not in text:
        bad.append("not converged")
    es = [float(l.split("E =")[1]) for l in text if l.startswith("PATH> Path Point")]
    xs = structures(name, "PATH>")
    if len(es) != 7 or len(xs) != 7:
        return bad + ["%d points, expected 7" % len(xs)]
    if abs(es[3] - ETS) > 1e-6 or abs(es[0] - EMIN) > 1e-6 or abs(es[6] - EMIN) > 1e-6:
        bad.append("energies %s" % es)
    m2 = [MASS[z] for z in (1, 8, 8, 1) for _ in range(3)]
    worst = 0.0
    for x, (e, ref) in zip(xs, neb_fixture()):
        y = align(x, ref, m2)
        worst = max(worst, max(abs(a - b) for a, b in zip(y, ref)))
    if worst > tol_neb:
        bad.append("largest distance from the NEB chain %.2e" % worst)
    return bad


def rigid(x):
    # Orthonormal translations and rotations about the centroid.
    n = len(x)
    N = n // 3
    c = [sum(x[3 * a + t] for a in range(N)) / N for t in range(3)]
    vecs = []
    for t in range(3):
        vecs.append([1.0 / math.sqrt(N) if i % 3 == t else 0.0 for i in range(n)])
    for ax in range(3):
        v = []
        for a in range(N):
            d = [x[3 * a + t] - c[t] for t in range(3)]
            e = [0.0, 0.0, 0.0]
            e[ax] = 1.0
            v += [d[1] * e[2] - d[2] * e[1], d[2] * e[0] - d[0] * e[2], d[0] * e[1] - d[1] * e[0]]
        for u in vecs:
            p = sum(a * b for a, b in zip(u, v))
            v = [a - p * b for a, b in zip(v, u)]
        if norm(v) > 1e-6:
            vecs.append([a / norm(v) for a in v])
    return vecs


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make()
    else:
        kind = sys.argv[2]
        out = {"irc": lambda: check_irc(*sys.argv[3:5]), "irc4": lambda: check_irc4(sys.argv[3]),
               "irc4up": lambda: check_irc4up(sys.argv[3]),
               "descent": lambda: check_descent(sys.argv[3]),
               "saddle": lambda: check_saddle(sys.argv[3]),
               "saddlecap": lambda: check_saddle_cap(sys.argv[3]), "transit": lambda: check_transit(sys.argv[3]),
               "extremal": lambda: check_extremal(sys.argv[3]), "chain": lambda: check_chain(sys.argv[3])}[kind]()
        print("; ".join(out))
