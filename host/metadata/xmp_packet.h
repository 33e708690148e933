// The checks and the one edit the host makes on an XMP packet it carries from input to output.

#ifndef RIPPLE_HOST_XMP_PACKET_H
#define RIPPLE_HOST_XMP_PACKET_H

#include <optional>
#include <string>

namespace filterhost {

// Why `packet` is not an XMP packet (UTF-8 text holding an x:xmpmeta or rdf:RDF element from
// its start tag to its end tag), or nothing when it is.
std::optional<std::string> CheckXmpPacket(const std::string& packet);

// The value 1 to 8 of the packet's first tiff:Orientation property, or 0 when it has none.
int XmpOrientation(const std::string& packet);

// Sets every tiff:Orientation property of the packet to 1, for a picture that has been turned
// upright. Written as an attribute or as an element, the value is one digit, so the packet's
// length, and with it any padding that lets editors rewrite it in place, stays as it was.
void ResetXmpOrientation(std::string& packet);

// The GUID the packet's xmpNote:HasExtendedXMP property names: the 32 hexadecimal digits that
// key the extension's parts in a JPEG file. Nothing when the packet has none.
std::optional<std::string> ExtendedXmpGuid(const std::string& packet);

// The main packet with the extension's descriptions added to its rdf:RDF element and its
// pointer to the extension removed: one packet, for a format that holds XMP of any length.
// Nothing when either lacks a whole rdf:RDF element.
std::optional<std::string> JoinExtendedXmp(const std::string& packet, const std::string& extension);

// Blanks the xmpNote:HasExtendedXMP property out of the packet, for an output that carries no
// extension, so that nothing points at what is not there. Spaces take its place, which keeps
// the packet's length.
void RemoveExtendedXmpPointer(std::string& packet);

}  // namespace filterhost

#endif  // RIPPLE_HOST_XMP_PACKET_H
