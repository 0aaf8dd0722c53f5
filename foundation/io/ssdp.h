#ifndef KOVRENA_FOUNDATION_IO_SSDP_H
#define KOVRENA_FOUNDATION_IO_SSDP_H

#include <stddef.h>
#include <stdint.h>

class DocXml;
class DriverIOUDP;

// Finding a device on the local network by its UPnP friendly name.

// The IPv4 address (bytes in network order in memory) of the first device
// whose description's friendlyName equals nome; 0 when none answered before
// the time-out (seconds, 0: none) or the socket closed.
uint32_t SSDPbuscaIP(const char* nome, int timeoutSegundos);
// One M-SEARCH for "ssdp:all" through the transport.
int SSDPenviaDiscovery(DriverIOUDP* udp);
// The M-SEARCH request for the search target, into the buffer.
int SSDPdadosDiscovery(const char* alvo, char* buffer, size_t tamanho);
// The description at the URL as a document (caller deletes); NULL when it
// cannot be fetched or holds no "<?xml".
DocXml* SSDPbuscaConfig(const char* url);

// The location of an SSDP message ("NOTIFY *" or an "HTTP/1.1 200" answer)
// when it is "http://<IPv4>[:port]/...": the URL into url, its address into
// *ip; false otherwise.
bool SSDPlocalizacao(const char* mensagem, size_t tamanho, char* url, size_t tamUrl, uint32_t* ip);

#endif
