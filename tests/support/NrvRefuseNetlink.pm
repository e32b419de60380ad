# Loaded into a Perl program (PERL5LIB=tests/support PERL5OPT=-MNrvRefuseNetlink): its netlink sockets
# are refused, as in a container that refuses them, so that scripts/bound-port-holders goes without the
# kernel's socket diagnosis.
package NrvRefuseNetlink;
use Errno ();
BEGIN {
  *CORE::GLOBAL::socket = sub (*$$$) {
    if ($_[1] == 16) { $! = Errno::EPERM(); return 0; }  # AF_NETLINK
    return CORE::socket($_[0], $_[1], $_[2], $_[3]);
  };
}
1;
