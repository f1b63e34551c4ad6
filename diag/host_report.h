// diag/host_report.h: the host report, a ring of time-stamped breadcrumbs that also go to stderr.
#pragma once

// Records and echoes one breadcrumb, "[host +S.mmms] text", timed from the first breadcrumb.
void host_report_breadcrumb(const char *format, ...) __attribute__((format(printf, 1, 2)));
