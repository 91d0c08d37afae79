/* Compiled for the x87 unit, for a control test: the x87 check must find
 * these multiplications, additions, divisions and the square root. */
double x87_mul_add(double a, double b, double c) { return a * b + c; }
double x87_root(double a) { return __builtin_sqrt(a) / 3.0; }
