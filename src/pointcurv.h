/* The second derivatives of a point's probability and log density in the
 * law's coordinates (med, iqr, e0, e1), shared by the fit objective and the
 * regression scores.  Fr is either one's frame: it has the scale g.scale,
 * med, iqr, the exponents e0, e1 and the derivatives Dt0, Dt1, Dtt0, Dtt1
 * of log D. */
#ifndef VARKON_POINTCURV_H
#define VARKON_POINTCURV_H

/* The second derivatives of u and of the log density at x = Q(u; theta),
 * theta = (med, iqr, e0, e1), by implicit differentiation of Q(u; theta)
 * = x twice.  Every derivative of Q is taken over the scale K (the
 * ratios below do not see it): with A = log Q_u,
 *   u_j  = -Q_j / Q_u,
 *   u_jk = -(Q_jk + Q_uj u_k + Q_uk u_j + Q_uu u_j u_k) / Q_u,
 *   lf_jk = -(A_jk + A_uj u_k + A_uk u_j + A_uu u_j u_k + A_u u_jk).
 * Q = med + iqr C(u; e) / D(e), C = S(u) - S(1/2): its derivatives in e
 * are those of C, S' and S'' corrected by the derivatives of log D. */
template <class Fr>
inline void vk_point_curvature(const Fr &fr, double x, double u, double w, double Lu,
                               double Lw, double pu, double pw, double dS, double d2S,
                               double ct0, double ctt0, double ct1, double ctt1, double *d2p,
                               double *d2lf)
{
    const double K = fr.g.scale, iqr = fr.iqr;
    const double e0 = fr.e0, e1 = fr.e1;
    double d3S = (e0 - 1.0) * (e0 - 2.0) * (pu / (u * u)) +
                 (e1 - 1.0) * (e1 - 2.0) * (pw / (w * w));
    double C = (x - fr.med) / K;
    /* log D: first and second derivatives in (e0, e1) */
    const double l[2] = {fr.Dt0, fr.Dt1};
    const double ll[2][2] = {{fr.Dtt0, -fr.Dt0 * fr.Dt1}, {-fr.Dt0 * fr.Dt1, fr.Dtt1}};
    /* C, S' and S'' and their derivatives in (e0, e1) at fixed u */
    const double Ce[2] = {ct0, -ct1}, Cee[2] = {ctt0, -ctt1};
    const double Se[2] = {pu * Lu, pw * Lw}, See[2] = {pu * Lu * Lu, pw * Lw * Lw};
    const double Te[2] = {(pu / u) * (1.0 + (e0 - 1.0) * Lu),
                          -(pw / w) * (1.0 + (e1 - 1.0) * Lw)};
    /* Q and its u-derivatives, over K, in theta */
    double q[4] = {1.0 / K, C / iqr, Ce[0] - l[0] * C, Ce[1] - l[1] * C};
    double qu[4] = {0.0, dS / iqr, Se[0] - l[0] * dS, Se[1] - l[1] * dS};
    double quu[4] = {0.0, d2S / iqr, Te[0] - l[0] * d2S, Te[1] - l[1] * d2S};
    double qq[16], quq[16];
    for (int k = 0; k < 16; k++) qq[k] = quq[k] = 0.0;
    for (int a = 0; a < 2; a++) {
        qq[4 * 1 + 2 + a] = qq[4 * (2 + a) + 1] = q[2 + a] / iqr;
        quq[4 * 1 + 2 + a] = quq[4 * (2 + a) + 1] = qu[2 + a] / iqr;
        for (int b = 0; b < 2; b++) {
            double m = l[a] * l[b] - ll[a][b];
            double cab = a == b ? Cee[a] : 0.0, sab = a == b ? See[a] : 0.0;
            qq[4 * (2 + a) + 2 + b] = cab - l[a] * Ce[b] - l[b] * Ce[a] + m * C;
            quq[4 * (2 + a) + 2 + b] = sab - l[a] * Se[b] - l[b] * Se[a] + m * dS;
        }
    }
    double Au = d2S / dS, Auu = d3S / dS - Au * Au;
    double A[4], Au_[4], uj[4];
    for (int j = 0; j < 4; j++) {
        A[j] = qu[j] / dS;
        Au_[j] = quu[j] / dS - Au * A[j];
        uj[j] = -q[j] / dS;
    }
    for (int j = 0; j < 4; j++)
        for (int k = j; k < 4; k++) {
            double ujk = -(qq[4 * j + k] + qu[j] * uj[k] + qu[k] * uj[j] + d2S * uj[j] * uj[k]) / dS;
            double Ajk = quq[4 * j + k] / dS - A[j] * A[k];
            double ljk = -(Ajk + Au_[j] * uj[k] + Au_[k] * uj[j] + Auu * uj[j] * uj[k] + Au * ujk);
            if (d2p) d2p[4 * j + k] = d2p[4 * k + j] = ujk;
            d2lf[4 * j + k] = d2lf[4 * k + j] = ljk;
        }
}

#endif
