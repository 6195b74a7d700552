#' varkon: the generalized lambda distribution by median, interquartile range
#' and shape
#'
#' The package evaluates the four-parameter generalized lambda distribution
#' (GLD) in the parameterisation by its median `med`, its interquartile range
#' `iqr` and two shape parameters, the asymmetry `chi` and the steepness `xi`.
#' It offers the five functions of a distribution in R's own style:
#'
#' * [qgl()], the quantile function (in closed form);
#' * [qdgl()], the quantile density, the derivative of the quantile function;
#' * [rgl()], random variates, by inversion of R's uniform random numbers;
#' * [pgl()], the distribution function, by numerical inversion of [qgl()];
#' * [dgl()], the density, by the same inversion.
#'
#' Every function works on a whole vector at once. The compiled core fixes
#' the order of every floating-point operation and never fuses a product with
#' a sum, so results are the same to the last bit on every build.
#'
#' `vignette("varkon")` shows with plots how `chi` and `xi` shape the
#' distribution. Other packages can call the compiled functions directly
#' through the C interface in the header `varkon.h` (see "Native interface").
#'
#' @section Parameter space:
#' The quantile function is
#' \deqn{Q(u) = med + iqr \frac{S(u) - S(1/2)}{S(3/4) - S(1/4)}, \qquad 0 \le u \le 1,}{Q(u) = med + iqr (S(u) - S(1/2)) / (S(3/4) - S(1/4)),  0 <= u <= 1,}
#' so that \eqn{Q(1/2)} is `med` and \eqn{Q(3/4) - Q(1/4)} is `iqr`, with the
#' shape function
#' \deqn{S(u) = \frac{u^a - 1}{a} - \frac{(1-u)^b - 1}{b}}{S(u) = (u^a - 1)/a - ((1-u)^b - 1)/b}
#' (a term with exponent 0 is its limit, a logarithm) and the exponents
#' \deqn{a = \frac{1/2 - \xi}{2\sqrt{\xi(1-\xi)}} + \frac{\chi}{2\sqrt{1-\chi^2}}, \qquad b = \frac{1/2 - \xi}{2\sqrt{\xi(1-\xi)}} - \frac{\chi}{2\sqrt{1-\chi^2}}.}{a = (1/2 - xi) / (2 sqrt(xi (1 - xi))) + chi / (2 sqrt(1 - chi^2)),  b = (1/2 - xi) / (2 sqrt(xi (1 - xi))) - chi / (2 sqrt(1 - chi^2)).}
#' A parameter set is valid when `iqr > 0` and either \eqn{-1 < \chi < 1} and
#' \eqn{0 < \xi < 1}, or \eqn{(\chi, \xi)} is one of the two limit points
#' \eqn{(-1, 0)} and \eqn{(1, 0)}. `chi` moves mass from one side of the
#' median to the other (`chi < 0`: longer left tail, `chi > 0`: longer right
#' tail; `chi = 0` is symmetric); `xi` sets the weight of both tails (small
#' `xi`: light, bounded tails; large `xi`: heavy tails). The support starts at
#' a finite \eqn{Q(0)} when \eqn{a > 0} and ends at a finite \eqn{Q(1)} when
#' \eqn{b > 0}.
#'
#' @section Recycling:
#' The four parameters are recycled with the first argument to the length of
#' the longest, as in R's own distribution functions: element `i` of the
#' result uses the `i`-th (recycled) value of each, and a zero-length
#' argument then gives a zero-length result. (A call whose parameters all
#' have length one or zero is one parameter set: there an empty parameter
#' reads as `NA`, and an empty `med` is an error.) The results for each
#' distinct parameter
#' set are exactly those of a call with that set alone over the elements
#' that use it. A `med` of length 4, with `iqr`, `chi` and `xi` all left out,
#' carries all four parameters, `c(med, iqr, chi, xi)`; with any of them
#' given, it is a vector of four medians. [rgl()] recycles the parameters
#' over its `n` variates. The result has the attributes (names, dimensions,
#' dimnames) of the first argument of the result's length, as [stats::qnorm()]
#' gives them; [rgl()]'s has none.
#'
#' @section Numerical details:
#' The compiled core fixes the order of every floating-point operation, so
#' the results are the same to the last bit on every build. What follows is
#' how it treats the cases that need care.
#'
#' ## Special cases
#' Where an exponent of \eqn{S} is 0 its term is replaced by its limit, a
#' logarithm; where the distribution is simpler than the general formula a
#' closed form is used. The cases are chosen by exact comparisons of the
#' doubles, in this order:
#' * `chi == -1 && xi == 0`, the \eqn{\chi = -1} limit: a reflected
#'   exponential law, \eqn{Q(u) = med + iqr \log(2u) / \log 3}{Q(u) = med + iqr log(2u)/log(3)},
#'   bounded above at \eqn{med + iqr \log 2 / \log 3}{med + iqr log(2)/log(3)};
#'   \eqn{F(x) = 3^{(x - med)/iqr} / 2}{F(x) = 3^((x - med)/iqr)/2} below that end.
#' * `chi == 1 && xi == 0`, the \eqn{\chi = +1} limit: its mirror image, an
#'   exponential law that starts at \eqn{med - iqr \log 2 / \log 3}{med - iqr log(2)/log(3)}.
#' * any other point outside the valid domain (for example `chi = -1` with
#'   `xi = 0.3`, or `xi = 0` with `chi = 0.5`): all results `NaN` and a warning.
#' * `chi == 0 && xi == 0.5` (S1): both exponents are 0 and \eqn{S(u) = \log(u/(1-u))}{S(u) = log(u/(1-u))}:
#'   the logistic distribution. With the default `med = 0`, `iqr = 1` it is
#'   `stats::plogis(q, scale = 1 / (2 * log(3)))`.
#' * `xi == (chi + 1) * 0.5` (S2): \eqn{a = 0},
#'   \eqn{S(u) = \log u - ((1-u)^b - 1)/b}{S(u) = log(u) - ((1-u)^b - 1)/b}.
#' * `xi == (1 - chi) * 0.5` (S3): \eqn{b = 0},
#'   \eqn{S(u) = (u^a - 1)/a - \log(1-u)}{S(u) = (u^a - 1)/a - log(1 - u)}.
#' * `chi == 0` and `xi` equal to `0.5 - 2 / sqrt(17)` (about 0.01493, both
#'   exponents 2) or to `0.5 - 1 / sqrt(5)` (about 0.05279, both exponents
#'   1), evaluated in double precision as written: the uniform distribution
#'   on \eqn{[med - iqr, med + iqr]}; its quantile density is `2 * iqr`,
#'   the width of the law (not the difference of its ends rounded to
#'   doubles, which cancels when `med` is much larger than `iqr`).
#' * every other valid point (S4): the general formula.
#'
#' Since the tests are exact, a decimal that misses one of the lines
#' \eqn{\xi = (1 \pm \chi)/2} by a rounding (such as `chi = -0.9`,
#' `xi = 0.05`) is taken by the general formula, with an exponent of the order
#' of \eqn{10^{-16}}; that formula forms such a term with `expm1` (see
#' "Accuracy"), so the result is the law of that exponent, which differs from
#' the law on the line by about the size of the exponent.
#'
#' ## Accuracy
#' Measured against a 320-bit reference built from the definitions (with
#' Rmpfr, taking the exponents as R computes them in doubles from `chi` and
#' `xi`), over a grid of shapes and probabilities in both tails and on the log
#' scales (`bench/accuracy.R` in the sources), [qgl()], [qdgl()], [pgl()] and
#' [dgl()], their upper tails and their log scales have a relative error of
#' at most \eqn{10^{-12}} (a log value relative to \eqn{\max(|value|, 1)}),
#' with these exceptions:
#' * shapes whose smallest non-zero exponent \eqn{|t|} lies in
#'   \eqn{[2^{-10}, 2^{-5}]}: there the term \eqn{(x^t - 1)/t} is formed as
#'   written, and results are good to about \eqn{10^{-10}};
#' * a quantile within \eqn{10^{-3}} `iqr` of `med`: its error is absolute,
#'   at most about \eqn{10^{-15}} `iqr` (\eqn{10^{-12}} `iqr` for the shapes
#'   above);
#' * near a finite end of the support, where the problem itself is
#'   ill-conditioned: the error of \eqn{F} and \eqn{f} at \eqn{x} is a few
#'   machine epsilons times \eqn{|x f(x)| / \min(F, 1 - F)};
#' * `chi` within \eqn{10^{-3}} of \eqn{\pm 1}, or `xi` within
#'   \eqn{10^{-6}} of 0 or 1, where exponents beyond about 10 of opposite
#'   signs, or beyond about 1000, let intermediate results overflow; there the
#'   accuracy degrades gradually (see the table of `bench/accuracy.R`), but a
#'   result is never `NaN` without a warning.
#'
#' Where the plain formulas would lose these digits, other forms are used:
#' * an exponent \eqn{t} with \eqn{0 < |t| < 2^{-10}}: each term
#'   \eqn{(x^t - 1)/t} of the shape function is formed as
#'   \eqn{\mathrm{expm1}(t \log x)/t}{expm1(t log(x))/t} (in every function,
#'   the native shape functions included);
#' * both exponents above 8 (`xi` below about 0.001): the shape function
#'   centred at 1/2, \eqn{C(u) = S(u) - S(1/2)}, each term formed as
#'   \eqn{0.5^t \mathrm{expm1}(t \log 2x)/t}{0.5^t expm1(t log(2x))/t}, so
#'   that nothing cancels and \eqn{Q(1/2)} is exactly `med`; the ends of the
#'   support are then \eqn{C(0)} and \eqn{C(1)} in every function;
#' * [pgl()] and [dgl()]: a point whose probability lies above
#'   \eqn{1 - 2^{-36}} does not bound the search of the next point; [dgl()]
#'   takes the density at a probability above \eqn{1 - 2^{-10}} on the
#'   mirrored law, where \eqn{1 - u} has all its digits;
#' * [dgl()] at a point whose probability \eqn{u} (or \eqn{1 - u}) is
#'   subnormal or lies below every double, as with a tiny `iqr` a little
#'   way from the median: the density is formed from \eqn{\log u} by the
#'   tail form of the shape function, not from the search's last
#'   representable \eqn{u}, so it is 0 only where it underflows (0 for
#'   `dgl(-1, 0, 1e-300)`); [pgl()] gives 1 where \eqn{1 - u} is below
#'   \eqn{2^{-54}}, as it gives 0 where \eqn{u} is below half the smallest
#'   subnormal;
#' * the log scales: where a probability or density underflows (below
#'   \eqn{2^{-1000}}), `pgl(log.p = TRUE)` and `dgl(log = TRUE)` solve for
#'   \eqn{\log u} from the tail form of the shape function; `qgl()` and
#'   `qdgl()` with `log.p = TRUE` below -708 form the quantile from the
#'   log-probability directly; the two limits use closed forms;
#' * a power \eqn{u^t} or \eqn{(1-u)^t} with a large negative exponent that
#'   overflows although the quantile (or the quantile density) is a double
#'   once the scale has brought it back (both exponents beyond about 16, `xi`
#'   near 1): that element alone is formed term by term, the power split
#'   into equal factors that multiply the scale one after the other, so it
#'   keeps nearly all its digits instead of being infinite; the same for a
#'   reciprocal \eqn{1/u} at a subnormal \eqn{u} in [qdgl()] and for the
#'   density of [dgl()]; [pgl()] and [dgl()] answer a point beyond which
#'   \eqn{u^t} exceeds a quarter of the largest double (where a search on
#'   \eqn{S} would meet infinities) from that power alone, which the point
#'   gives in closed form since the other terms of \eqn{S} are negligible
#'   there far below double precision;
#' * the location \eqn{med - iqr\, S(1/2) / (S(3/4) - S(1/4))} with a huge
#'   `iqr`, whose product \eqn{iqr\, S(1/2)} overflows: it is formed from the
#'   scale \eqn{iqr / (S(3/4) - S(1/4))} instead (so the median of
#'   `qgl(0.5, 0, 1e300, -0.9999, 0.5)` is 0).
#'
#' ## The double range
#' Every valid parameter set gives finite results or `NaN` with the warning,
#' by this rule. A result whose exact value is a double comes out right; one
#' whose exact value lies beyond the double range (a quantile far out in a
#' tail of a law with a huge `iqr`, say) is `-Inf` or `Inf`, as IEEE
#' arithmetic rounds it, and a probability or density below the smallest
#' subnormal double is exactly 0 (so [pgl()] gives 0, not
#' \eqn{4.9 \times 10^{-324}}{4.9e-324}, at `-1e300` for the logistic law).
#' A set is answered like an invalid one (every result `NaN`, one warning
#' "NaNs produced") when its quantile function cannot be held in doubles at
#' all:
#' * its difference \eqn{S(3/4) - S(1/4)} is not a finite positive double,
#'   as with exponents beyond about 1000 of opposite signs, or beyond about
#'   500 in size (`xi` within about \eqn{2 \times 10^{-7}}{2e-7} of 1);
#' * a finite `iqr` divided by that difference overflows, or underflows to
#'   0 (a subnormal `iqr` such as `5e-324`, whose law no double can
#'   resolve); a scale that is subnormal but not 0 keeps the precision that
#'   the subnormal range has;
#' * with a finite `med`, the location \eqn{med - iqr\, S(1/2) / (S(3/4) -
#'   S(1/4))} lies beyond the double range even when formed from the scale.
#'
#' An infinite `iqr` is the limit of the law as `iqr` grows, which spreads
#' every shape over the whole line, as [glsupport()] says: `qgl()` gives
#' `-Inf` below 1/2, `med` at 1/2 and `Inf` above; [pgl()] gives 1/2 at
#' every finite point (0 at `-Inf` and 1 at `Inf`); [dgl()] 0 and [qdgl()]
#' `Inf`; [rgl()] the quantiles of its draws, `-Inf` or `Inf`. None of them
#' warns. An infinite `med` is accepted and gives what IEEE arithmetic makes
#' of it.
#'
#' ## Missing values, NaN and warnings
#' * An `NA` or `NaN` element of the first argument comes back unchanged at
#'   its place (an `NA` stays `NA`, a `NaN` stays `NaN`), without warning.
#' * A parameter that is `NA` makes every result of its set `NA`; one that is
#'   `NaN` makes them `NaN`; neither warns. (`med` and `iqr` are looked at
#'   before `chi` and `xi`.)
#' * `iqr <= 0`, or a shape point outside the valid domain: every result of
#'   the set is `NaN`, and the call gives one warning "NaNs produced" (a call
#'   with a single parameter set also when the first argument is empty).
#' * An infinite `iqr` or `med`: see "The double range".
#' * A probability outside \eqn{[0, 1]} in [qgl()] or [qdgl()] gives `NaN` at
#'   its place. A call gives "NaNs produced" once at most, also where the
#'   upper tail or a log scale evaluates the two halves of its argument
#'   apart. A probability of `-0` is taken as 0.
#' * A search of [pgl()] or [dgl()] that runs out of its budget `maxit` gives
#'   one warning "Reached maxit for q=..." or "Reached maxit for x=..." for
#'   each such point, in the order in which the points are searched (see
#'   "Iteration budget"), for the first 50 such points of a call; R keeps no
#'   more than 50 warnings of a call anyway. Any further ones are counted
#'   and told in one last warning "Reached maxit for N more points", N being
#'   their number. A call with at most 50 such points gives all their
#'   warnings and no count.
#' * Errors: "Non-numeric argument" (the first argument or a parameter is not
#'   numeric or logical); "long vectors are not supported" for an argument
#'   longer than \eqn{2^{31} - 1}, raised before anything is copied; and for
#'   [rgl()] "n must be > 0" (`n` is `NA` or negative), "n must be a whole
#'   number" and "n is too large" (above \eqn{2^{31} - 1}, or more variates
#'   than the physical memory holds). The compiled
#'   entry points, called directly, take single parameters and also raise
#'   "iqr must be of length 1", "chi must be of length 1", "xi must be of
#'   length 1" and "med must be of length 1 or 4".
#'
#' ## Random variates
#' Every call of [rgl()] with one valid parameter set draws exactly `n`
#' numbers with [stats::runif()]'s generator, and variate `i` equals
#' `qgl(u[i], ...)` to the bit, where `u[i]` is the `i`-th uniform number of
#' the stream. A set that is `NA`, `NaN` or invalid draws nothing and leaves
#' the stream where it was. With recycled parameters one number is drawn for
#' every variate, whatever its set, so `set.seed(s); rgl(n, m, ...)` equals
#' `set.seed(s); qgl(runif(n), m, ...)`.
#'
#' ## The distribution function and the density
#' The \eqn{\chi = \pm 1}{chi = -1 or +1} limits and the uniform case have
#' closed forms. For the other shapes \eqn{F(q)} is the \eqn{u} with
#' \eqn{Q(u) = q}, found by a bracketed Newton search with bisection
#' fallback, and the density at \eqn{x = Q(u)} is \eqn{1 / Q'(u)}. The points
#' of a parameter set are visited from the largest to the smallest and each
#' search is bracketed by the previous point's result, so the result for a
#' point can differ in the last bits with the other points of the same call
#' (not in its accuracy). Below a finite lower end of the support the result
#' is 0, above a finite upper end 1; `-Inf` gives 0 and `Inf` gives 1. The
#' density outside the support is 0; at a finite end of the support it is
#' the limit of \eqn{1/Q'} there (which can be 0, finite or `Inf`).
#'
#' ## Iteration budget
#' Each point that is not answered by a closed form or a support end is
#' found by its own search with a fresh budget `maxit` (default 5000,
#' passed to [pgl()] and [dgl()] as `maxit = ...`): a search may make
#' `maxit + 1` passes. `maxit` is a single non-negative whole number, or
#' `Inf` for no limit (as is any value beyond the integer range); anything
#' else is an error, "maxit must be a single non-negative whole number or
#' Inf". A search that runs out of budget gives the warning "Reached maxit
#' for q=..." (the point with six decimals, as C's `%f` writes it), one for
#' each such point up to 50 per call as above, and its last iterate is used
#' as the result. The longest
#' searches are those of single points far out in a tail: from the bracket
#' \eqn{[0, 1]} the search bisects down towards the probability, and a point
#' beyond the quantile of the smallest positive double \eqn{2^{-1074}} takes
#' 1075 passes (`maxit = 1074`). That is the most we measured over 170
#' shapes (a grid over the shape space and random points in it) with points
#' from \eqn{2^{-1074}} to \eqn{1 - 2^{-53}} in both tails, for both [pgl()]
#' and [dgl()] and with `lower.tail = FALSE`; the default of 5000 leaves
#' ample room, and costs nothing where searches converge. Shapes with an
#' exponent close to 0 keep their searches within the same bound, since such
#' terms are formed with `expm1` (see "Accuracy").
#'
#' ## Upper tails, log scales and the mirror identity
#' The family is closed under reflection: if \eqn{X} has parameters
#' `(med, iqr, chi, xi)`, then \eqn{2 \cdot med - X}{2 med - X} has
#' `(med, iqr, -chi, xi)`, and \eqn{-X} has `(-med, iqr, -chi, xi)`. So
#' \eqn{P(X > q) = P(-X < -q)}: the upper tail of one law is the lower tail of
#' the other. With `lower.tail = FALSE` the functions evaluate the lower tail
#' of \eqn{-X} at \eqn{-q} (negations are exact), never \eqn{1 - p}, and keep
#' full relative precision far out in the upper tail; `qgl(p, lower.tail =
#' FALSE)` is minus the quantile at `p` of the mirrored law. For the shapes
#' S1 and S4, the limit points and the uniform case the mirrored parameters
#' give the mirrored quantile function bit for bit (`qgl(p, lower.tail =
#' FALSE)` equals `qgl(1 - p)` exactly wherever `1 - p` is exact); S2 and S3
#' are each other's mirror image and agree to rounding. In the
#' \eqn{\chi = -1} limit the mirror is the \eqn{\chi = +1} law near its lower
#' end, where \eqn{1 - 3^{(med - q)/iqr}/2}{1 - 3^((med - q)/iqr)/2} would
#' cancel; there the upper tail is computed as
#' \eqn{1 - 3^{(q - U)/iqr}}{1 - 3^((q - U)/iqr)} with `expm1`, \eqn{U} being
#' the upper end of the support. Off the defaults (with `log.p = TRUE`) the
#' lower tail of the \eqn{\chi = +1} limit near its lower end \eqn{L} is
#' computed the same way, as \eqn{1 - 3^{(L - q)/iqr}}{1 - 3^((L - q)/iqr)};
#' with the default flags `pgl()` returns the closed form of the compiled
#' core, \eqn{1 - 3^{(med - q)/iqr}/2}{1 - 3^((med - q)/iqr)/2}, which has only
#' absolute precision there.
#'
#' With `log.p = TRUE`, [pgl()] returns the natural logarithm of the
#' probability; points beyond the median (where the requested tail exceeds
#' 1/2) are evaluated through the other tail as `log1p(-other)`, so that
#' `pgl(q, log.p = TRUE)` is about `-pgl(q, lower.tail = FALSE)` far in the
#' upper tail instead of 0. [qgl()] and [qdgl()] evaluate a log-probability
#' \eqn{l \le \log(1/2)}{l <= log(1/2)} at `exp(l)` and a larger one through
#' the other tail at `-expm1(l)`; below \eqn{l = -708}, where `exp(l)`
#' underflows, the quantile is formed from \eqn{l} itself. Where a
#' probability itself underflows, `pgl(log.p = TRUE)` forms its log without
#' it (for example `pgl(-1000, chi = -1, xi = 0, log.p = TRUE)` is about
#' -1099.3, not `-Inf`). The search of [dgl()] finds \eqn{u} to about one
#' unit in its last place, which is full relative precision for \eqn{u} near
#' 0 but only absolute precision for \eqn{1 - u}; so where \eqn{u} is above
#' \eqn{1 - 2^{-10}} the density is taken on the mirrored law at `-x`, whose
#' probability \eqn{1 - u} has all its digits. With `log = TRUE`, points
#' above the median are evaluated on the mirrored law as well, and where the
#' density underflows its log is formed from \eqn{\log u}, so the log
#' density keeps its precision far beyond the double range in both tails.
#'
#' @section Native interface:
#' The package registers its compiled routines for other packages: the
#' workers `varkon_do_qgl`, `varkon_do_qdgl`, `varkon_do_pgl`,
#' `varkon_do_dgl` and `varkon_do_rgl`, the shape functions `varkon_do_S1` to
#' `varkon_do_S4` and their derivatives `varkon_do_dS1` to `varkon_do_dS4`,
#' the root finder `varkon_zeroin_Newton`, the comparator `cmp` and the
#' parameter reader `varkon_params`. A package that has `LinkingTo: varkon`
#' and imports varkon can `#include <varkon.h>` and call them as ordinary C
#' functions; the header declares `Params`, the shape-function type `ShapeFn`
#' and an inline wrapper for each routine, which finds it with
#' `R_GetCCallable`. The `.Call` entry points (`varkon_qgl`, `varkon_qdgl`,
#' `varkon_pgl`, `varkon_dgl`, `varkon_rgl`) are registered as well and can
#' also be found by name, as in `.Call("varkon_qgl", p, 0, 1, 0, 0.5,
#' PACKAGE = "varkon")`. Called on R's main thread, the workers behave as
#' the R functions do: they raise R's warnings (the budget warnings capped as
#' above), and on a long input they look for an interrupt and, when the user
#' presses Ctrl-C, end the call as `R_CheckUserInterrupt()` does; they must
#' not be called from other threads.
#'
#' @useDynLib varkon, .registration = TRUE
"_PACKAGE"
