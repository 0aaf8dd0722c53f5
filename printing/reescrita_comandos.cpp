/*
 * Rewrites a buffered ESC/POS print job into the command forms that different printer families
 * accept. Three converters, one for the common dialects, one for Bematech and one for Daruma, each
 * walk the input once: a command's prefix and code are read, its parameters are copied, replaced
 * or skipped, and other bytes pass as text. They share a cursor object that holds the read
 * position and the bytes waiting to be sent. The common converter sends everything in one write,
 * while the other two flush before each command and may wait after a large write. Bematech also
 * tracks the printer's current protocol through a caller-owned integer.
 */
#include "printing/reescrita_comandos.h"

#include <vector>

namespace {

const unsigned char ESC = 0x1B, GS = 0x1D, FS = 0x1C, DLE = 0x10, LF = 0x0A;

// Above this many bytes in one write the slower makers are given time to
// print them before more comes.
const size_t ESCRITA_GRANDE = 1000;

// The four bytes that can open a command. Parameters and image data are consumed by the command's
// own case, so a 0x1B inside them never reaches this test.
bool prefixo(unsigned char b) { return b == ESC || b == GS || b == FS || b == DLE; }

// The input and the pending output of one rewriting.
struct Reescrita {
    // The input is borrowed, not copied, and must outlive the object. The reading position i never
    // passes n, which the subtractions n - i below depend on.
    const unsigned char* e;
    size_t n;
    size_t i = 0;
    std::vector<unsigned char> pendente;
    SaidaImpressora& saida;

    Reescrita(const unsigned char* entrada, size_t tamanho, SaidaImpressora& s) : e(entrada), n(tamanho), saida(s) {
        pendente.reserve(4096);
    }

    bool fim() const { return i >= n; }
    // The byte at offset k from the reading position, or -1 past the input.
    int olha(size_t k = 0) const { return i + k < n ? e[i + k] : -1; }

    void poe(unsigned char b) { pendente.push_back(b); }
    void poe(std::initializer_list<unsigned char> bs) { pendente.insert(pendente.end(), bs); }
    // Copies up to k input bytes to the output; how many there were.
    size_t copia(size_t k) {
        // The limit is compared with what is left rather than with i + k, so a large k cannot
        // overflow, and a truncated job yields a short copy instead of a read past the end.
        size_t m = n - i < k ? n - i : k;
        pendente.insert(pendente.end(), e + i, e + i + m);
        i += m;
        return m;
    }
    void pula(size_t k) { i = n - i < k ? n : i + k; }
    // Sends what is pending; the count sent.
    size_t envia() {
        size_t m = pendente.size();
        // With nothing pending the output is not called at all, so commands that produce no bytes
        // cause no empty writes.
        if (m) saida.envia(pendente.data(), m);
        pendente.clear();
        return m;
    }

    // ESC * m nL nH and three bytes per column.
    void imagemBits() {
        poe({ESC, 0x2A});
        size_t cab = copia(3);
        // The header is read back from the tail of the pending bytes, which is valid only if all
        // three were copied. With nL = 0x80 and nH = 0x01 the width is 128 + 256 = 384 columns, so
        // 1152 data bytes follow.
        if (cab < 3) return;
        size_t colunas = (size_t)pendente[pendente.size() - 2] + 256u * pendente[pendente.size() - 1];
        copia(3 * colunas);
    }
    // GS ( fn pL pH and pL + 256 pH bytes, unchanged.
    void gsParentese() {
        poe({GS, 0x28});
        if (copia(3) < 3) return;
        size_t t = (size_t)pendente[pendente.size() - 2] + 256u * pendente[pendente.size() - 1];
        copia(t);
    }
    // GS k m n and n bytes.
    void gsK() {
        poe({GS, 0x6B});
        if (copia(2) < 2) return;
        // The last byte copied is n, the data length. Copying the data here keeps prefix values
        // inside it from being taken for commands.
        copia(pendente.back());
    }
    // FS ( and the five bytes after it (the code-page command) go; any
    // other byte after FS is text.
    void fs() {
        int c = olha();
        if (c < 0) return;
        i++;
        if (c == 0x28) pula(5);
        else poe((unsigned char)c);
    }
    // A DLE is dropped and the byte after it passed alone; the rewriting goes on.
    void dle() {
        // The byte is passed without testing it, so even a prefix value after DLE is output as is
        // and does not start a command.
        if (!fim()) poe(e[i++]);
    }
};

}  // namespace

// A null input writes nothing, and neither does an empty one, since the final send skips an empty
// buffer.
void reescreveComum(const unsigned char* entrada, size_t n, DialetoEscPos dialeto, SaidaImpressora& saida) {
    if (!entrada) return;
    Reescrita r(entrada, n, saida);
    // These printers need no pacing between commands: the whole job goes
    // out in one write (one segment train on a network printer, not one
    // segment per command).
    while (!r.fim()) {
        unsigned char b = r.e[r.i++];
        if (!prefixo(b)) {
            // A run of text is copied whole, not byte by byte.
            size_t fim = r.i;
            while (fim < r.n && !prefixo(r.e[fim])) fim++;
            // The first byte of the run was already consumed when it was tested, hence the start
            // at i - 1.
            r.pendente.insert(r.pendente.end(), r.e + r.i - 1, r.e + fim);
            r.i = fim;
            continue;
        }
        if (b == FS) {
            r.fs();
            continue;
        }
        if (b == DLE) {
            r.dle();
            continue;
        }
        // A lone ESC or GS at the very end has no command code and is dropped.
        if (r.fim()) break;
        unsigned char c = r.e[r.i++];
        if (b == ESC) {
            switch (c) {
            case 0x40:
                if (dialeto == DIALETO_EPSON) r.poe({ESC, 0x40, GS, 0x61, 0x0F});
                else r.poe({ESC, 0x40});
                break;
            case 0x0C: case 0x32: case 0x4C: case 0x53:
                r.poe({ESC, c});
                break;
            case 0x21: case 0x33: case 0x45: case 0x4A: case 0x61: case 0x64: case 0x65:
                r.poe({ESC, c});
                r.copia(1);
                break;
            case 0x2A: r.imagemBits(); break;
            case 0x57: r.poe({ESC, c}); r.copia(8); break;
            case 0x5C: r.poe({ESC, c}); r.copia(2); break;
            case 0x70: r.poe({ESC, c}); r.copia(3); break;
            // For an unknown command the prefix is removed and the code passes as text. Its
            // parameters, if it has any, are then read as ordinary input.
            default: r.poe(c); break;
            }
        } else {
            switch (c) {
            case 0x28: r.gsParentese(); break;
            case 0x48: case 0x68: case 0x77:
                r.poe({GS, c});
                r.copia(1);
                break;
            case 0x56:
                // The cut takes a fixed form for Elgin and the job's own parameter is skipped. The
                // other dialects keep that parameter but get line feeds first: two for Epson, five
                // for the rest.
                if (dialeto == DIALETO_ELGIN) {
                    r.poe({GS, 0x56, 0x41, 0x00});
                    r.pula(1);
                } else {
                    if (dialeto == DIALETO_EPSON) r.poe({LF, LF});
                    else r.poe({LF, LF, LF, LF, LF});
                    r.poe({GS, 0x56});
                    r.copia(1);
                }
                break;
            case 0x6B: r.gsK(); break;
            default: r.poe(c); break;
            }
        }
    }
    r.envia();
}

// Writes the switch to ESC/POS into destino, which needs room for four bytes, and returns how many
// were written. It returns 0 and leaves destino alone when *protocolo is already 1; any other
// value causes the switch. The state changes as soon as the bytes are produced, so the caller must
// send them.
int comandoProtocoloEscPos(unsigned char* destino, int* protocolo) {
    if (*protocolo == 1) return 0;
    const unsigned char cmd[4] = {GS, 0xF9, 0x20, 0x31};
    for (int k = 0; k < 4; k++) destino[k] = cmd[k];
    *protocolo = 1;
    return 4;
}

// The counterpart for ESC/Bema, with 0 as the state that needs no switch.
int comandoProtocoloEscBema(unsigned char* destino, int* protocolo) {
    if (*protocolo == 0) return 0;
    const unsigned char cmd[4] = {GS, 0xF9, 0x20, 0x30};
    for (int k = 0; k < 4; k++) destino[k] = cmd[k];
    *protocolo = 0;
    return 4;
}

void reescreveBematech(const unsigned char* entrada, size_t n, int versaoNumerica, int* protocolo,
                       SaidaImpressora& saida) {
    if (!entrada || !protocolo) return;
    const bool antiga = versaoNumerica <= VERSAO_BEMATECH_ANTIGA;
    Reescrita r(entrada, n, saida);
    // Set by a bit image and cleared by ESC 2, ESC @, ESC 3, ESC E and a cut. While it is set, a
    // line feed may be replaced by a zero advance.
    bool grafico = false;
    bool lfSozinho = false;   // a line feed after a bit image, alone in the output
    unsigned char sw[4];
    // Both switches share sw and add nothing when the printer is already in the wanted protocol,
    // so they can be called before every command that needs one.
    auto paraEscBema = [&] {
        int k = comandoProtocoloEscBema(sw, protocolo);
        r.pendente.insert(r.pendente.end(), sw, sw + k);
    };
    auto paraEscPos = [&] {
        int k = comandoProtocoloEscPos(sw, protocolo);
        r.pendente.insert(r.pendente.end(), sw, sw + k);
    };
    auto enviaEAguarda = [&] {
        // The size tested is what was just sent: a write of exactly 1000 bytes does not wait, one
        // of 1001 does.
        if (r.envia() > ESCRITA_GRANDE) r.saida.aguardaExecutarComandos("converteComandos", 10, 20);
    };

    while (!r.fim()) {
        // Between bit images a plain line feed would leave a gap: the
        // printer is told to advance by nothing instead.
        if (lfSozinho && r.pendente.size() == 1 && r.pendente[0] == LF) {
            r.pendente.clear();
            r.poe({ESC, 0x4A, 0x00});
            r.envia();
        }
        lfSozinho = false;
        unsigned char b = r.e[r.i++];
        if (!prefixo(b)) {
            // The replacement happens at the top of the next pass, so a line feed that is the last
            // byte of the input goes out unchanged.
            if (grafico && b == LF && r.pendente.empty()) lfSozinho = true;
            r.poe(b);
            continue;
        }
        // Flushing before the command's bytes are queued makes each write begin at a command
        // boundary, with the text that follows it in the same write.
        enviaEAguarda();
        if (b == FS) {
            r.fs();
            continue;
        }
        if (b == DLE) {
            r.dle();
            continue;
        }
        if (r.fim()) break;
        unsigned char c = r.e[r.i++];
        if (b == ESC) {
            switch (c) {
            case 0x0C:
                if (!antiga) r.poe({ESC, c});
                break;
            case 0x21: {
                int v = r.olha();
                if (v < 0) break;
                r.i++;
                if (!antiga) {
                    r.poe({ESC, 0x21, (unsigned char)v});
                    break;
                }
                // Old firmware: the font sizes the layout uses, in ESC/Bema;
                // any other value has no equivalent and goes.
                if (v != 0x00 && v != 0x01 && v != 0x10 && v != 0x20 && v != 0x30) break;
                paraEscBema();
                // ESC H comes first for every accepted value, and 0x00 needs nothing more. For
                // example, 0x01 gives ESC H, ESC 0x0F, while 0x20 gives ESC H, ESC ! 0x20.
                r.poe({ESC, 0x48});
                if (v == 0x01) r.poe({ESC, 0x0F});
                else if (v != 0x00) r.poe({ESC, 0x21, (unsigned char)v});
                break;
            }
            case 0x2A:
                r.imagemBits();
                // The line feed that closes an image row is consumed here and becomes an advance
                // of zero, so that consecutive rows touch.
                if (r.olha() == LF) {
                    r.i++;
                    r.poe({ESC, 0x4A, 0x00});
                }
                grafico = true;
                break;
            case 0x32: case 0x40:
                r.poe({ESC, c});
                grafico = false;
                break;
            case 0x33:
                r.poe({ESC, c});
                r.copia(1);
                grafico = false;
                break;
            case 0x45: {
                if (!antiga) {
                    r.poe({ESC, c});
                    r.copia(1);
                } else {
                    int v = r.olha();
                    if (v >= 0) {
                        r.i++;
                        paraEscBema();
                        // The old form has separate codes instead of a parameter: any nonzero
                        // value becomes ESC E and zero becomes ESC F.
                        r.poe({ESC, (unsigned char)(v ? 0x45 : 0x46)});
                    }
                }
                grafico = false;
                break;
            }
            case 0x4C: case 0x53:
                if (!antiga) r.poe({ESC, c});
                break;
            case 0x57:
                if (antiga) r.pula(8);
                else { r.poe({ESC, c}); r.copia(8); }
                break;
            case 0x5C:
                if (antiga) r.pula(2);
                else { r.poe({ESC, c}); r.copia(2); }
                break;
            case 0x4A: case 0x61: case 0x64: case 0x65:
                r.poe({ESC, c});
                r.copia(1);
                break;
            case 0x70: r.poe({ESC, c}); r.copia(3); break;
            default: r.poe(c); break;
            }
        } else {
            switch (c) {
            case 0x28:
                if (!antiga) {
                    r.gsParentese();
                    break;
                }
                {
                    // GS ( k pL pH cn fn m: the QR code in the old firmware's form.
                    paraEscBema();
                    if (r.n - r.i < 6) {
                        r.i = r.n;
                        break;
                    }
                    const unsigned char* p = r.e + r.i;
                    r.i += 6;
                    // The length in the header also counts cn, fn and m, already consumed, so 3 is
                    // taken off. With pL = 23 and pH = 0, t is 20: the command announces 0x14 0x00
                    // and 20 data bytes are copied.
                    long t = (long)p[1] + 256L * p[2] - 3;
                    if (p[4] == 0x43) {
                        r.poe({GS, 0x68, 0xA2, GS, 0x77, 0x02, GS, 0x66, 0x00, GS, 0x6B, 0x84, 0x00, 0x00});
                    } else if (p[4] == 0x50 && t >= 0) {
                        r.poe({GS, 0x6B, 0x51, 0x01, 0x08, 0x01, 0x01, (unsigned char)(t & 0xFF),
                               (unsigned char)(t >> 8)});
                        r.copia((size_t)t);
                    }
                }
                break;
            case 0x48: case 0x68: case 0x77:
                r.poe({GS, c});
                r.copia(1);
                break;
            case 0x56:
                r.poe({LF, LF, LF});
                // The cut is issued in ESC/POS, so a job that went into ESC/Bema is switched back
                // before it. The printer then stays in ESC/POS until another command needs
                // ESC/Bema.
                paraEscPos();
                r.poe({GS, 0x56});
                r.copia(1);
                grafico = false;
                break;
            case 0x6B: r.gsK(); break;
            default: r.poe(c); break;
            }
        }
    }
    // Leaves the printer in ESC/POS for whatever is sent next. The caller's variable carries the
    // state between calls, so this also applies when it was 0 on entry.
    if (*protocolo == 0) paraEscPos();
    enviaEAguarda();
}

void reescreveDaruma(const unsigned char* entrada, size_t n, bool modeloDR700, SaidaImpressora& saida) {
    if (!entrada) return;
    Reescrita r(entrada, n, saida);
    // In page mode plain bytes are collected in pagina instead of the pending output. ESC L enters
    // the mode and ESC S leaves it; neither prints nor empties the page.
    bool modoPagina = false;
    std::vector<unsigned char> pagina;
    auto enviaEAguarda = [&] {
        if (r.envia() > ESCRITA_GRANDE) r.saida.aguardaExecutarComandos("converteBitMapEscPos", 10, 50);
    };

    while (!r.fim()) {
        unsigned char b = r.e[r.i++];
        if (!prefixo(b)) {
            if (modoPagina) pagina.push_back(b);
            else r.poe(b);
            continue;
        }
        enviaEAguarda();
        if (b == FS) {
            r.fs();
            continue;
        }
        if (b == DLE) {
            r.dle();
            continue;
        }
        if (r.fim()) break;
        unsigned char c = r.e[r.i++];
        if (b == ESC) {
            switch (c) {
            case 0x0C:
                // An empty page has nothing to print.
                if (pagina.empty()) break;
                while (pagina.size() > 1 && pagina.back() == LF) pagina.pop_back();
                // Trailing line feeds are reduced to one: "A" and three feeds become "A" and one.
                // The page keeps its content after printing, and ESC W is what empties it.
                pagina.push_back(LF);
                r.poe({0x16, 0x14});
                r.pendente.insert(r.pendente.end(), pagina.begin(), pagina.end());
                r.poe({0x16, 0x15, LF});
                break;
            case 0x21: {
                int v = r.olha();
                if (v < 0) break;
                r.i++;
                // The value 1 becomes mode 0 followed by 0x0F. Any other value is passed on with
                // 0x12 behind it, so 0x10 gives ESC ! 0x10 0x12.
                if (v == 1) r.poe({ESC, 0x21, 0x00, 0x0F});
                else r.poe({ESC, 0x21, (unsigned char)v, 0x12});
                break;
            }
            case 0x2A:
                r.imagemBits();
                if (r.olha() == LF) {
                    r.i++;
                    // The feed after an image is consumed for both kinds of printer, but the DR700
                    // does not receive it.
                    if (!modeloDR700) r.poe(LF);
                }
                break;
            case 0x32: case 0x40: r.poe({ESC, c}); break;
            case 0x33: case 0x64: case 0x65:
                r.poe({ESC, c});
                r.copia(1);
                break;
            case 0x45: {
                int v = r.olha();
                if (v < 0) break;
                r.i++;
                r.poe({ESC, (unsigned char)(v ? 0x45 : 0x46)});
                break;
            }
            case 0x4C: modoPagina = true; break;
            case 0x53: modoPagina = false; break;
            case 0x57:
                pagina.clear();
                r.pula(8);
                break;
            case 0x5C: r.pula(2); break;
            case 0x61:
                if (r.fim()) break;
                // Alignment has another code here, 0x6A, and keeps its parameter.
                r.poe({ESC, 0x6A, r.e[r.i++]});
                break;
            case 0x70:
                r.poe({ESC, 0x70});
                r.pula(3);
                break;
            default: r.poe(c); break;
            }
        } else {
            switch (c) {
            case 0x28: {
                // GS ( k pL pH cn fn m: only the QR data (function 'P') has a
                // Daruma form.
                if (r.n - r.i < 6) {
                    r.i = r.n;
                    break;
                }
                const unsigned char* p = r.e + r.i;
                r.i += 6;
                long total = (long)p[1] + 256L * p[2];
                if (p[4] != 0x50 || total < 3) break;
                // The announced count covers the two bytes written after it plus the data. With pL
                // = 23 and pH = 0 the data is 20 bytes and the count is 22.
                long anunciado = total - 1;
                r.poe({ESC, 0x81, (unsigned char)(anunciado & 0xFF), (unsigned char)(anunciado >> 8),
                       (unsigned char)(modoPagina ? 0x84 : 0x04), 0x00});
                r.copia((size_t)(total - 3));
                break;
            }
            case 0x48: case 0x68: case 0x77:
                r.poe({GS, c});
                r.copia(1);
                break;
            case 0x56:
                // The cut becomes ESC m, which takes no parameter, so the one in the job is
                // skipped to keep it from printing as text.
                r.poe({ESC, 0x6D});
                r.pula(1);
                break;
            case 0x6B: r.gsK(); break;
            default: r.poe(c); break;
            }
        }
    }
    // Sends the bytes gathered since the last command. A page still being collected is not
    // included, as only ESC 0x0C moves it to the output.
    enviaEAguarda();
}
