/* A tiny shared library for the doctor's run-time loading tests: one known
 * symbol, and a soname that differs from its development name as a board
 * library's does. */
int rkbench_doctor_probe_answer(void);
int rkbench_doctor_probe_answer(void) { return 42; }
