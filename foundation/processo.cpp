/*
 * Builds a text that identifies a running process and later decides whether the process so named
 * is gone. The text joins host, boot id, pid and start time with underscores; identidadeAusente
 * splits it again and compares each part with what the machine reports now. Both sides use the
 * same helpers, so a change to a part's format affects texts already stored.
 */
#include "foundation/processo.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

// Dropping '_' and other characters keeps the host a single part when the identity is split.
std::string nomeMaquina() {
    char h[256] = {0};
    gethostname(h, sizeof(h) - 1);
    std::string r;
    for (const char* p = h; *p; p++)
        if (isalnum((unsigned char)*p) || *p == '-') r += *p;
    return r.empty() ? "maquina" : r;
}

}  // namespace

std::string idBootMaquina() {
    char buf[64] = {0};
    int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    std::string r;
    // Skips the trailing newline; a failed read gives n = -1 and so an empty id.
    for (ssize_t i = 0; i < n; i++)
        if (isxdigit((unsigned char)buf[i]) || buf[i] == '-') r += buf[i];
    return r;
}

bool inicioProcesso(long pid, unsigned long long* inicio) {
    char caminho[64];
    snprintf(caminho, sizeof(caminho), "/proc/%ld/stat", pid);
    char buf[1024];
    int fd = open(caminho, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    // The command name (field 2) may hold spaces and parentheses.
    const char* p = strrchr(buf, ')');
    char estado = 0;
    if (!p || sscanf(p + 1, " %c", &estado) != 1 || estado == 'Z' || estado == 'X') return false;
    // From the ')' each pass moves to the next space, ending at the one before field 22.
    for (int campo = 3; campo <= 22 && p; campo++) p = strchr(p + 1, ' ');
    return p && sscanf(p, " %llu", inicio) == 1;
}

std::string identidadeProcesso() {
    unsigned long long inicio = 0;
    inicioProcesso((long)getpid(), &inicio);
    return nomeMaquina() + "_" + idBootMaquina() + "_" + std::to_string((long)getpid()) + "_" +
           std::to_string(inicio);
}

bool identidadeAusente(const std::string& nome) {
    // Read from disk: it may name a folder, so nothing but its own characters.
    for (char c : nome)
        if (!isalnum((unsigned char)c) && c != '-' && c != '_') return false;
    std::vector<std::string> partes;
    size_t i = 0;
    for (size_t j; (j = nome.find('_', i)) != std::string::npos; i = j + 1) partes.push_back(nome.substr(i, j - i));
    partes.push_back(nome.substr(i));
    if (partes.size() != 4 || partes[0] != nomeMaquina()) return false;
    // Another boot of this machine: everything it ran is over.
    std::string boot = idBootMaquina();
    // With the current boot id unreadable, a differing one proves nothing, so the answer is false.
    if (partes[1] != boot) return !boot.empty();
    long pid = atol(partes[2].c_str());
    unsigned long long atual = 0;
    if (pid <= 0) return false;
    // A live pid with another start time was reused: 5000 recorded and 9000 now means the owner is
    // gone.
    return !inicioProcesso(pid, &atual) || std::to_string(atual) != partes[3];
}
