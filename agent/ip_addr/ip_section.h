// IP texts and IP sections: a range "first-last" or a masked address "address/prefix", turned into a
// first and a last address; address checks and comparison for IPv4 and IPv6.
//
// Addresses compare and count as unsigned numbers, most significant word first. Status codes of
// utility/norvane_agent_err.h: 0, 1 (invalid text or type where noted), DA_ERR_INVALID_IP_FORMAT,
// DA_ERR_PARA (null argument). Failures are logged to the run log. Re-entrant.
#pragma once

inline constexpr int IP_SECTION_TEXT_LEN = 128;  // a section text holds at most 127 characters

// 0 when ip is a valid IPv4 (*ip_type 0) or IPv6 (*ip_type 1) address; 1 otherwise (*ip_type -1); 1
// for a null argument.
[[nodiscard]] int ip_valid_check(const char *ip, int *ip_type);
// *reslut: 1 when ip1 is lower, -1 when higher, 0 when equal. 0; DA_ERR_PARA for a null argument; 1
// for a type other than 0/1; DA_ERR_INVALID_IP_FORMAT when either text is no address of that type.
int ip_compare_by_value(const char *ip1, const char *ip2, int ip_type, int *reslut);
// Replaces begip by the first usable address of its prefix and writes the last usable one to endip
// (each at least 64 bytes); for an IPv6 /128 both are the address itself. A prefix with no usable
// address yields first above last (counted without wrapping past either end of the address space).
int get_ip_by_ip_and_mask(char *begip, const char *mask, int ip_type, char *endip);
// Checks the address and the prefix length, then get_ip_by_ip_and_mask.
int ip_section_for_mask_resolve(char *min_ip, const char *ip_mask, char *max_IP);
// Splits a section into begIP and endIP (128 bytes each) and gives the begin address's type.
int ip_section_resolve(const char *ip_section_buf, char *begIP, char *endIP, int *ip_type);
