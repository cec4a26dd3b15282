# Inputs and checks of the optimiser tests on model potentials
# (opt_script_test.sh, opt_scan_test.sh): "make" writes the inputs into the
# current directory, "check NAME" tests the output NAME.out and prints what
# is wrong (nothing when all is right). Standard library only.
import math, random, sys

def hooh(phi_deg, r=2.85, t=102.0, rh=1.75):
    # H O O H with the torsion phi; the model's minimum is at bonds 1.8
    # and 2.8 bohr, bends 100 degrees, cos(phi) = -0.375.
    th, ph = math.radians(t), math.radians(phi_deg)
    return [(1, (rh * math.cos(th), rh * math.sin(th), 0.0)), (8, (0.0, 0.0, 0.0)), (8, (r, 0.0, 0.0)),
            (1, (r - rh * math.cos(th), rh * math.sin(th) * math.cos(ph), rh * math.sin(th) * math.sin(ph)))]

def write(name, atoms, task="optimize", opt="tolerance=1e-6", extra=""):
    with open(name + ".inp", "w") as f:
        f.write(" $system memory=32 disk=-16 $end\n $control task=%s theory=script $end\n" % task)
        f.write(" $optimize %s $end\n $molecule units=bohr %s\n  cartesian\n" % (opt, extra))
        for Z, p in atoms:
            f.write("  %d %.8f %.8f %.8f\n" % (Z, p[0], p[1], p[2]))
        f.write(" $end\n")

def make():
    random.seed(7)
    jig = lambda p, a: tuple(c + random.uniform(-a, a) for c in p)
    write("morse3", [(1, p) for p in [(0, 0, 0), (1.6, 0.1, 0), (0.7, 1.3, 0.2)]], extra="charge=1")
    write("morse3np2", [(1, p) for p in [(0, 0, 0), (1.6, 0.1, 0), (0.7, 1.3, 0.2)]], extra="charge=1")
    write("morse4", [(1, jig(p, 0.1)) for p in [(0, 0, 0), (1.4, 0, 0), (0.7, 1.2, 0), (0.7, 0.4, 1.15)]])
    # Lennard-Jones clusters (eps 0.01 hartree, sigma 3 bohr, pair distance
    # 2^(1/6) sigma = 3.3674 bohr) of argon-labelled particles: the model
    # Hessian's argon reference length (5.16 bohr) is far above the pair
    # distance. Octahedron, pentagonal bipyramid and centred icosahedron,
    # every coordinate moved by up to 0.08 bohr; at most 40 steps.
    rm = 2 ** (1 / 6) * 3.0
    a = rm / math.sqrt(2)
    octa = [(a, 0, 0), (-a, 0, 0), (0, a, 0), (0, -a, 0), (0, 0, a), (0, 0, -a)]
    write("lj6", [(18, jig(p, 0.08)) for p in octa], opt="tolerance=1e-6 steps=40")
    rp = rm / (2 * math.sin(math.pi / 5))
    h = math.sqrt(rm ** 2 - rp ** 2)
    bip = [(rp * math.cos(2 * math.pi * k / 5), rp * math.sin(2 * math.pi * k / 5), 0) for k in range(5)]
    write("lj7", [(18, jig(p, 0.08)) for p in bip + [(0, 0, h), (0, 0, -h)]], opt="tolerance=1e-6 steps=40")
    phi = (1 + 5 ** 0.5) / 2
    ico = [(0, 0, 0)]
    for a in (-1, 1):
        for b in (-1, 1):
            ico += [(0, a, b * phi), (a, b * phi, 0), (b * phi, 0, a)]
    # Scaled so that the centre-vertex distance is 0.951 of the edge rm.
    sc = 0.9510565 * rm / math.sqrt(1 + phi * phi)
    write("lj13", [(18, jig(tuple(sc * c for c in p), 0.08)) for p in ico], opt="tolerance=1e-6 steps=40")
    write("hooh", hooh(150.0))
    write("hoohts", hooh(160.0), opt="tolerance=1e-6 saddle=1 exact=1")
    write("limit", hooh(150.0), opt="steps=2 print=1")
    write("zero", hooh(150.0), opt="steps=0")
    write("follow", hooh(160.0), opt="saddle=1 exact=1 follow=7")
    # A saddle search with neither a provided nor an exact Hessian: refused.
    write("saddlenone", hooh(160.0), opt="saddle=1")
    write("saddlenone_c", hooh(160.0), opt="saddle=1 cartesian=1")
    # Cartesian variants: _c Cartesian steps, _cf with the cubic line fit.
    for name, opt in (("morse3", "_c"), ("morse4", "_cf"), ("lj7", "_cf"), ("lj13", "_c"), ("hooh", "_cf"),
                      ("hoohts", "_c")):
        text = open(name + ".inp").read()
        flags = " cartesian=1" + (" cubicfit=1" if opt == "_cf" else "")
        open(name + opt + ".inp", "w").write(text.replace(" $optimize", " $optimize" + flags, 1))
    write("scan", [(1, (0, 0, 0)), (1, (0, 0, 1.9))], task="scan", opt="fix=1,1,2 value=1.0,1.6")
    write("noscan", [(1, (0, 0, 0)), (1, (0, 0, 1.9))], task="scan", opt="")
    # One step per point: every optimisation ends at the step limit.
    write("scanlimit", [(1, (0, 0, 0)), (1, (0, 0, 1.9))], task="scan", opt="fix=1,1,2 value=1.2,1.6 steps=1")

def final(name):
    # Energy and geometry (bohr) of the converged MOL> block.
    text = open(OUT + ".out").read().splitlines()
    xyz, e = [], None
    for line in text:
        w = line.split()
        if line.startswith("MOL>") and len(w) == 5:
            xyz.append([float(v) * 1.8897259885789233 for v in w[2:5]])
        if line.startswith("MOL> Energy ="):
            e = float(w[3])
    return e, xyz

def dist(a, b):
    return math.dist(a, b)

def torsion(a, b, c, d):
    sub = lambda u, v: [p - q for p, q in zip(u, v)]
    cr = lambda u, v: [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
    dt = lambda u, v: sum(p * q for p, q in zip(u, v))
    b1, b2, b3 = sub(b, a), sub(c, b), sub(d, c)
    n1, n2 = cr(b1, b2), cr(b2, b3)
    return math.degrees(math.acos(max(-1, min(1, dt(n1, n2) / math.sqrt(dt(n1, n1) * dt(n2, n2))))))

def check(out):
    bad = []
    name = out.split("_")[0]
    if name in ("morse3", "morse4", "morse3np2"):
        e, x = final(name)
        n = len(x)
        if e is None or abs(e - (-0.1745) * n * (n - 1) / 2) > 1e-7:
            bad.append("energy %s" % e)
        for i in range(n):
            for j in range(i):
                if abs(dist(x[i], x[j]) - 1.4011) > 1e-3:
                    bad.append("r%d%d = %.6f" % (i + 1, j + 1, dist(x[i], x[j])))
    elif name in ("lj6", "lj7", "lj13"):
        # Global minima in units of epsilon (0.01 hartree in the model): the
        # octahedron, pentagonal bipyramid and centred icosahedron of the
        # Cambridge Cluster Database.
        ref = {"lj6": -12.712062, "lj7": -16.505384, "lj13": -44.326801}[name]
        e, x = final(name)
        if e is None or abs(e / 0.01 - ref) > 1e-5:
            bad.append("energy %s (eps units %s)" % (e, e and e / 0.01))
    elif name in ("hooh", "hoohts"):
        # Minimum: c1 cos + c2 cos 2phi at cos phi = -0.375 is
        # -0.0028125 - 0.00359375; trans saddle: -0.0075 + 0.005.
        e, x = final(name)
        ref, tref = (-0.00640625, math.degrees(math.acos(-0.375))) if name == "hooh" else (-0.0025, 180.0)
        if e is None or abs(e - ref) > 1e-8:
            bad.append("energy %s" % e)
        elif abs(torsion(*x) - tref) > 0.05:
            bad.append("torsion %.4f, expected %.4f" % (torsion(*x), tref))
        elif abs(dist(x[1], x[2]) - 2.8) > 1e-4 or abs(dist(x[0], x[1]) - 1.8) > 1e-4:
            bad.append("bonds")
    elif name == "scan":
        # E = k/2 (r - r0)^2, k = 0.5, r0 = 2 bohr at r from 1.0 to 1.6
        # angstrom; energies printed with 8 decimals.
        es = [float(l.split("E=")[1]) for l in open(OUT + ".out") if l.startswith("SCAN> n=")]
        if len(es) != 7:
            bad.append("%d scan points" % len(es))
        for k, e in enumerate(es):
            r = (1.0 + 0.1 * k) * 1.8897259885789233
            if abs(e - 0.25 * (r - 2.0) ** 2) > 1.5e-8:
                bad.append("point %d: %.8f, expected %.10f" % (k, e, 0.25 * (r - 2.0) ** 2))
    print("; ".join(bad))

OUT = ""
if __name__ == "__main__":
    if sys.argv[1] == "check":
        OUT = sys.argv[2]
    {"make": lambda: make(), "check": lambda: check(sys.argv[2])}[sys.argv[1]]()
