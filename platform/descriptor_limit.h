// The process's open-file limit: a print host serves hundreds of DICOM
// connections, the status page's clients, the spool's files and the
// history at once, and the usual soft limit of 1024 is reached by a burst
// of idle connections alone. The soft limit is raised to the hard one at
// start; a descriptor numbered near the limit tells that it is close, as
// the kernel always gives the lowest free number.
#pragma once

namespace vx {

// Raises the soft limit on open files to the hard limit (at most 1 << 20);
// the soft limit now.
long RaiseDescriptorLimit();
// The soft limit as it is.
long DescriptorLimit();
// Whether a descriptor just opened is numbered at 90 % of the limit or above.
bool DescriptorNearLimit(int fd);

}  // namespace vx
