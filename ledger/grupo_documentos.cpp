/*
 * Mirrors a folder of stored documents in memory as a tree of groups, while the files on disk
 * decide whatever other processes could race for. Configuring a group with a path fills its lists
 * from the folder; lookups, iteration, moves and removals then work on that listing under the
 * group's mutex, and moves and removals act on the files too. Relisting deletes the listed objects
 * and builds new ones, so pointers taken from the lists do not outlive it. Separately,
 * travarDiretorio takes the folder's lock file, using a short flock on a guard file around check
 * and takeover, and destravarDiretorio gives it back.
 */
#include "ledger/grupo_documentos.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "foundation/ambiente.h"
#include "foundation/arquivos.h"
#include "foundation/disco.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "ledger/documento.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/liquidacao.h"
#include "ledger/processo.h"

namespace {

// Holds no dot, so identificar_entrada classes it as a subfolder; listaSemTrava has to set it
// aside by name.
const char* const ARQUIVO_TRAVA = "lockfile";
// Guards check, delete and create of the lock file between processes; its
// name holds ".cfg", so listings pass it by.
const char* const ARQUIVO_GUARDA_TRAVA = "lockfile.cfg";
// In seconds, and applied in both directions by travaVencida: to a time in the past and to one in
// the future.
const long VALIDADE_TRAVA = 300;

// One flag for the whole process, not one per folder: after the first warning, a refusal in
// another folder is not logged either.
std::atomic<bool> flockRecusadoLogado{false};

// Printable form of a name that came from outside, for the log.
std::string nomeParaLog(const char* nome) {
    std::string r;
    if (!nome) return "(null)";
    // Cut at 128 characters, with '?' for what cannot be printed, so a line break in the name
    // cannot split the log line. The cast matters: isprint is undefined for a negative char.
    for (const char* p = nome; *p && r.size() < 128; p++) r += isprint((unsigned char)*p) ? *p : '?';
    return r;
}

// Refuses empty names, "." and "..", and names with a slash, so that a subgroup is a folder
// directly inside its parent.
bool nomeSubpastaValido(const char* nome) {
    return nome && *nome && !strchr(nome, '/') && strcmp(nome, ".") != 0 && strcmp(nome, "..") != 0;
}

// The stored time as 14 digits, then the owner: pid, start time and boot.
std::string textoTrava(time_t segundos) {
    struct tm t;
    char buf[160];
    // The empty text gives a lock file without a time; travaVencida then judges it by its
    // modification time.
    if (!localtime_r(&segundos, &t)) return std::string();
    unsigned long long inicio = 0;
    inicioProcessoPendentes((long)getpid(), &inicio);
    snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02d\n%ld %llu %s %s", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, (long)getpid(), inicio, idBootPendentes().c_str(),
             identidadeProcesso().c_str());
    return buf;
}

// The owner name after pid, start and boot on the owner's line ("" for a
// lock of an older release, which has none).
std::string donoDaTrava(const char* conteudo) {
    const char* linha = conteudo ? strchr(conteudo, '\n') : nullptr;
    char a[64], b[64], c[64], d[64] = {0};
    // All four fields must be there: "812 5000 boot nome" gives "nome", while a line that ends
    // after the boot id gives "".
    if (!linha || sscanf(linha + 1, "%63s %63s %63s %63s", a, b, c, d) != 4) return std::string();
    return d;
}

// True only when the lock names its owner, on this boot of this machine,
// and that process is gone (its pid unused, or used by a later process).
bool donoDaTravaAusente(const char* conteudo) {
    long pid = 0;
    unsigned long long inicio = 0;
    std::string boot;
    if (!leDonoTrava(conteudo, &pid, &inicio, &boot)) return false;
    std::string nosso = idBootPendentes();
    // A pid means something only on the boot that gave it. With an unknown or different boot id
    // nothing can be said of the owner, and the caller goes on to the age test.
    if (nosso.empty() || nosso != boot) return false;
    unsigned long long atual = 0;
    // The start time tells a reused pid apart: if the lock says pid 812 started at 5000 and pid
    // 812 now shows 9000, the owner is gone. With 5000 on both sides it still runs.
    return !inicioProcessoPendentes(pid, &atual) || atual != inicio;
}

}  // namespace

// Skips the line with the time and reads the one after it. Use the outputs only when the result is
// true: a line that breaks off early may already have set pid or inicio.
bool leDonoTrava(const char* conteudo, long* pid, unsigned long long* inicio, std::string* boot) {
    const char* linha = conteudo ? strchr(conteudo, '\n') : nullptr;
    char b[64] = {0};
    *pid = 0;
    *inicio = 0;
    boot->clear();
    if (!linha || sscanf(linha + 1, "%ld %llu %63s", pid, inicio, b) != 3 || *pid <= 0) return false;
    *boot = b;
    return true;
}

namespace {

// A lock whose owner process is gone is stale at once. Else the stored time,
// or the file's modification time when the lock is empty or does not start
// with 14 digits (it may be still being written by an older release). A time
// more than 300 s ahead is also stale (a clock set back).
bool travaVencida(const std::string& trava, const struct stat& st) {
    // The fallback when no usable time is read from the file; it also stands when the file cannot
    // be opened.
    time_t marca = st.st_mtime;
    char buf[256];
    ssize_t n = -1;
    // O_NOFOLLOW makes the open fail on a symbolic link, so the content of a file elsewhere is
    // never taken for the lock's.
    int fd = open(trava.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        // One byte is kept back for the terminator set below, which the string functions need.
        n = read(fd, buf, sizeof(buf) - 1);
        close(fd);
    }
    if (n > 0) {
        buf[n] = 0;
        // Its owner holds its process lock while it lives: stale only once
        // that lock can be taken, however old the lock is.
        const std::string dono = donoDaTrava(buf);
        // A named owner settles the question either way: the age test further down is not reached,
        // so a long pass by a living owner does not lose its lock.
        if (!dono.empty()) return identidadeAusente(dono);
        // Only a proven absence ends here. An unnamed owner that still runs, or cannot be judged,
        // falls through to the age test.
        if (donoDaTravaAusente(buf)) return true;
    }
    // 14 digits, alone or before the owner's line.
    bool digitos = n == 14 || (n > 14 && buf[14] == '\n');
    // Checked digit by digit because the %4d and %2d conversions below would also accept blanks
    // and signs.
    for (ssize_t i = 0; digitos && i < 14; i++) digitos = buf[i] >= '0' && buf[i] <= '9';
    if (digitos) {
        // Ends the string after the time, so that sscanf sees the 14 digits and not the owner's
        // line.
        buf[14] = 0;
        struct tm t;
        memset(&t, 0, sizeof(t));
        if (sscanf(buf, "%4d%2d%2d%2d%2d%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec) ==
            6) {
            t.tm_year -= 1900;
            t.tm_mon -= 1;
            // Lets mktime work out whether daylight saving applied, since textoTrava wrote local
            // time without saying so.
            t.tm_isdst = -1;
            time_t v = mktime(&t);
            if (v != (time_t)-1) marca = v;
        }
    }
    time_t agora = agoraSegundos();
    // Both limits are strict. With 300, a lock exactly 300 s old still holds and one of 301 s is
    // stale; likewise a time 300 s ahead holds and 301 s ahead does not.
    return agora - marca > VALIDADE_TRAVA || marca - agora > VALIDADE_TRAVA;
}

// Opens the guard file; -1 (logged once) when the folder does not allow it.
int abreGuarda(const std::string& pasta) {
    std::string g = pasta + "/" + ARQUIVO_GUARDA_TRAVA;
    return discoAtual()->cria(g.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// exchange sets the flag and returns its old value in one step, so of several threads arriving
// together just one logs.
void avisaSemGuarda(const std::string& pasta, int erro) {
    if (!flockRecusadoLogado.exchange(true))
        Logger.loga(Log::APP, Log::ERRO, 0, "travarDiretorio - flock indisponivel em %s (errno=%d); seguindo sem guarda",
                    pasta.c_str(), erro);
}

// Takes the entries out as it deletes them, so the list ends empty and can be filled again. The
// list object itself stays.
void apagaDocumentos(Fila* lista) {
    if (!lista) return;
    while (Documento* d = (Documento*)lista->get()) delete d;
}

void apagaGrupos(Fila* lista) {
    if (!lista) return;
    while (GrupoDocumentos* g = (GrupoDocumentos*)lista->get()) delete g;
}

}  // namespace

GrupoDocumentos::GrupoDocumentos()
    : caminho(nullptr),
      cursor(0),
      documentos(new Fila()),
      subgrupos(new Fila()),
      travado(0),
      nomeGrupo(nullptr),
      travaDescritor(-1) {}

// Closes the descriptor but does not delete the lock file: a group that holds the folder must go
// through destravarDiretorio first.
GrupoDocumentos::~GrupoDocumentos() {
    if (travaDescritor >= 0) close(travaDescritor);
    limpaSemTrava();
    delete documentos;
    delete subgrupos;
    free(caminho);
    free(nomeGrupo);
}

std::string GrupoDocumentos::pastaExpandida() const {
    return expandePendentes(caminho);
}

// A result of 0 says that nome was given, not that the folder exists; a failed creation is not
// reported here.
int GrupoDocumentos::configurar_diretorio(const char* pai, const char* nome) {
    if (!nome) return -1;
    configura(pai, nome, true);
    return 0;
}

void GrupoDocumentos::configura(const char* pai, const char* nome, bool criar) {
    // The full path is built before the old strings are freed, and the mutex is held just for the
    // swap.
    std::string c = pai ? std::string(pai) + "/" + nome : std::string(nome);
    {
        std::lock_guard<std::mutex> trava(mutex);
        free(caminho);
        free(nomeGrupo);
        caminho = duplica(c.c_str());
        nomeGrupo = duplica(nome);
    }
    if (criar && !c.empty()) cria_diretorio(c.c_str());
    // Must stay outside the block above: atualizar_lista takes the same mutex, which is not
    // recursive, and would deadlock.
    atualizar_lista();
}

// Applies to this group alone. The subgroups made by a listing start without it, while copia
// carries it over.
void GrupoDocumentos::umaVendaPorArquivo() {
    std::lock_guard<std::mutex> trava(mutex);
    vendasPorArquivo = true;
}

void GrupoDocumentos::atualizar_lista() {
    std::lock_guard<std::mutex> trava(mutex);
    listaSemTrava();
}

// Empties the listing in memory; no file is touched, and atualizar_lista brings the entries back.
void GrupoDocumentos::limpa_listas() {
    std::lock_guard<std::mutex> trava(mutex);
    limpaSemTrava();
}

// The caller holds the mutex, or is the destructor. Every Documento and subgroup pointer handed
// out from these lists is invalid afterwards.
void GrupoDocumentos::limpaSemTrava() {
    apagaDocumentos(documentos);
    apagaGrupos(subgrupos);
}

// The caller holds the mutex. The old entries go first, so a group without a path ends with empty
// lists instead of stale ones.
void GrupoDocumentos::listaSemTrava() {
    limpaSemTrava();
    if (!caminho || !*caminho) return;
    std::string pasta = pastaExpandida();
    contexto_diretorio ctx;
    le_diretorio(&ctx, caminho);
    while (char* entrada = entrada_diretorio(&ctx)) {
        int tipo = identificar_entrada(entrada);
        if (tipo == ENTRADA_DOCUMENTO) {
            documentos->put(new Documento(entrada, caminho));
        } else if (tipo == ENTRADA_SUBPASTA) {
            // Only a real directory is a subgroup: the listing never creates
            // a folder, so a lock file deleted meanwhile never turns into one.
            std::string c = pasta + "/" + entrada;
            struct stat st;
            // lstat does not follow links, so a symbolic link to a folder fails the S_ISDIR test
            // below and is not entered.
            bool existe = lstat(c.c_str(), &st) == 0;
            if (strcmp(entrada, ARQUIVO_TRAVA) == 0) {
                if (existe && !S_ISREG(st.st_mode))
                    Logger.loga(Log::APP, Log::ERRO, 0, "GrupoDocumentos::atualizar_lista - %s nao e um arquivo",
                                c.c_str());
                continue;
            }
            if (!existe || !S_ISDIR(st.st_mode)) continue;
            GrupoDocumentos* g = new GrupoDocumentos();
            // This lists the subfolder in turn, so one call reads the whole tree below. Passing
            // false keeps a listing from creating anything.
            g->configura(caminho, entrada, false);
            subgrupos->put(g);
        }
    }
    finaliza_contexto_diretorio(&ctx);
}

// The order of the tests decides: ".cfg" anywhere in the name wins over the plain dot. "a.cfg.xml"
// is configuration, "a.xml" a document, "2024" a subfolder.
int GrupoDocumentos::identificar_entrada(char* nome) {
    if (!nome || strcmp(nome, ".") == 0 || strcmp(nome, "..") == 0) return ENTRADA_IGNORADA;
    if (strstr(nome, ".cfg")) return ENTRADA_CONFIGURACAO;
    if (strchr(nome, '.')) return ENTRADA_DOCUMENTO;
    return ENTRADA_SUBPASTA;
}

int GrupoDocumentos::inserir_documento(char* nome, char* dados, char* parametros) {
    bool substituido = false;
    std::string arquivo = nomeArquivoPendente(nome, dados, &substituido);
    Logger.loga(Log::APP, Log::INFO, 2, "GrupoDocumentos::inserir_documento - nomeDocumento=%s", arquivo.c_str());
    if (substituido)
        Logger.loga(Log::APP, Log::ERRO, 0, "GrupoDocumentos::inserir_documento - nome [%s] recusado, gravado como %s",
                    nomeParaLog(nome).c_str(), arquivo.c_str());
    // Without data or a configured folder nothing is written, and 0 is returned as for a failure.
    if (!dados || !caminho || !*caminho) return 0;

    std::string conteudo = conteudoPendente(dados, parametros);
    // The size is returned as an int, so content above 2147483647 bytes is refused before anything
    // reaches the disk.
    if (conteudo.size() > 0x7fffffff) return 0;

    // Whether the name is taken is decided on disk, by the exact name, so
    // another process's file counts and "AB.xml" never hides "B.xml".
    int r = criaArquivoExclusivo(pastaExpandida(), arquivo, conteudo.data(), conteudo.size(), true, nullptr);
    if (r == 0) return 1;
    if (r < 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "GrupoDocumentos::inserir_documento - falha ao gravar %s/%s", caminho,
                    arquivo.c_str());
        return 0;
    }
    // The entry joins the list only once the file exists, and the mutex is not held during the
    // write.
    std::lock_guard<std::mutex> trava(mutex);
    documentos->put(new Documento(const_cast<char*>(arquivo.c_str()), caminho));
    return (int)conteudo.size();
}

// Matches any name that contains nome and returns the first hit: "B.xml" also finds "AB.xml". The
// index is good only until the list next changes.
int GrupoDocumentos::indice_documento(const char* nome) {
    if (!nome) return -1;
    std::lock_guard<std::mutex> trava(mutex);
    int n = documentos->length();
    for (int i = 0; i < n; i++) {
        Documento* d = (Documento*)documentos->peek(i);
        if (d && d->nomeArquivo() && strstr(d->nomeArquivo(), nome)) return i;
    }
    return -1;
}

// Entries that give no hash are passed over. Of several identical documents, the first in the list
// is returned.
int GrupoDocumentos::indice_documento_hash(const char* hash) {
    if (!hash) return -1;
    std::lock_guard<std::mutex> trava(mutex);
    int n = documentos->length();
    for (int i = 0; i < n; i++) {
        Documento* d = (Documento*)documentos->peek(i);
        char* h = d ? d->hash() : nullptr;
        if (h && strcmp(h, hash) == 0) return i;
    }
    return -1;
}

// The object still belongs to the group and the mutex is released on return, so a relisting or
// removal ends its life. The iteration methods return copies instead.
Documento* GrupoDocumentos::documento(int i) {
    std::lock_guard<std::mutex> trava(mutex);
    if (i < 0 || i >= documentos->length()) return nullptr;
    return (Documento*)documentos->peek(i);
}

int GrupoDocumentos::quantidade_documentos() {
    std::lock_guard<std::mutex> trava(mutex);
    return documentos->length();
}

// Called with the mutex held, after d->apagar(), to deal with a file that is still there.
void GrupoDocumentos::arquivoNaoRemovido(Documento* d, const char* hash) {
    // Identical files of an emission folder are other sales: never marked
    // by content.
    struct stat st;
    // This local hides the field of the same name: it is the document's file, not the group's
    // folder.
    const char* caminho = d->caminhoArquivo();
    if (!caminho || vendasPorArquivo) return;
    const std::string c = expandePendentes(caminho);
    // The usual way out: the file is gone, so no mark is needed.
    if (lstat(c.c_str(), &st) != 0) return;
    // Its work is done but it stays: marked, or the next pass would send it
    // again.
    if (marcaArquivoLiquidado(c, hash))
        Logger.loga(Log::APP, Log::ERRO, 0, "remover_documento_hash - %s nao removido: marcado como liquidado", c.c_str());
    else
        Logger.loga(Log::APP, Log::ERRO, 0, "remover_documento_hash - %s nao removido nem marcado", c.c_str());
}

int GrupoDocumentos::remover_documento_hash(char* hash) {
    if (!hash) return 0;
    std::lock_guard<std::mutex> trava(mutex);
    // i moves on only when nothing was removed, since a removal brings the next entry into slot i.
    // With hashes A, B, A and A asked for: slot 0 goes, B is now at 0 and is skipped, then the
    // last A goes from slot 1.
    for (int i = 0; i < documentos->length();) {
        Documento* d = (Documento*)documentos->peek(i);
        char* h = d ? d->hash() : nullptr;
        if (h && strcmp(h, hash) == 0) {
            documentos->remove(i);
            d->apagar();
            // Has to come before the delete, as it still asks d for its path.
            arquivoNaoRemovido(d, h);
            delete d;
            // Identical files of an emission folder are as many sales: the
            // one that was dealt with goes.
            if (vendasPorArquivo) break;
        } else {
            i++;
        }
    }
    return 0;
}

int GrupoDocumentos::mover_documento_hash(const char* hash, const char* pasta) {
    return mover_documentos_hash(hash, pasta, nullptr);
}

// Works in two passes: the matches are first taken off the list, then each file is extended and
// renamed. With vendasPorArquivo the search stops at the first match.
int GrupoDocumentos::mover_documentos_hash(const char* hash, const char* pasta, const char* texto) {
    if (!pasta || !hash) return -1;
    std::lock_guard<std::mutex> trava(mutex);
    std::vector<Documento*> achados;
    for (int i = 0; i < documentos->length();) {
        Documento* d = (Documento*)documentos->peek(i);
        char* h = d ? d->hash() : nullptr;
        if (h && strcmp(h, hash) == 0) {
            documentos->remove(i);
            achados.push_back(d);
            if (vendasPorArquivo) break;
        } else {
            i++;
        }
    }
    if (achados.empty()) return -1;
    std::string destino = expandePendentes(pasta);
    for (Documento* d : achados) {
        // Each step leaves the document whole in one folder: the append
        // rewrites the file and renames it over itself, then one rename
        // moves it.
        if (texto && *texto && d->concatena(const_cast<char*>(texto)) == 0)
            Logger.loga(Log::APP, Log::ERRO, 0, "GrupoDocumentos::mover_documento_hash - falha ao anexar em %s",
                        d->caminhoArquivo());
        std::string de = expandePendentes(d->caminhoArquivo());
        std::string para = destino + "/" + d->nomeArquivo();
        if (discoAtual()->renomeia(de.c_str(), para.c_str()) == 0) {
            // The destination is synced before the source folder, so the new entry is put on disk
            // ahead of the loss of the old one.
            sincronizaDiretorioPendentes(destino);
            sincronizaDiretorioPendentes(pastaDoArquivo(de));
            etapaPendentes("movido");
        } else if (errno != ENOENT) {
            Logger.loga(Log::APP, Log::ERRO, 0, "GrupoDocumentos::mover_documento_hash - falha ao mover %s para %s",
                        de.c_str(), para.c_str());
        }
        // The object goes whether or not the rename worked. A file that stayed behind is seen
        // again at the next atualizar_lista.
        delete d;
    }
    return 0;
}

// Does not look for a group already listed under that name; a caller who wants that one asks
// busca_grupo first. The returned group belongs to this one and must not be deleted by the caller.
GrupoDocumentos* GrupoDocumentos::inserir_grupo(const char* nome) {
    if (!nomeSubpastaValido(nome) || !caminho) return nullptr;
    GrupoDocumentos* g = new GrupoDocumentos();
    g->configura(caminho, nome, true);
    // The new group is configured before it enters the list, so another thread cannot find it half
    // set up.
    std::lock_guard<std::mutex> trava(mutex);
    subgrupos->put(g);
    return g;
}

GrupoDocumentos* GrupoDocumentos::busca_grupo(const char* nome) {
    if (!nome) return nullptr;
    std::lock_guard<std::mutex> trava(mutex);
    int n = subgrupos->length();
    for (int i = 0; i < n; i++) {
        GrupoDocumentos* g = (GrupoDocumentos*)subgrupos->peek(i);
        if (g && g->nomeGrupo && strcmp(g->nomeGrupo, nome) == 0) return g;
    }
    return nullptr;
}

// Takes over path, name and vendasPorArquivo, then reads the folder itself rather than copying the
// other's lists. A held folder lock is not taken over.
void GrupoDocumentos::copia(GrupoDocumentos* outro) {
    if (!outro || outro == this) return;
    char* c;
    char* n;
    bool porArquivo;
    {
        // The two mutexes are held one after the other, never together, so a.copia(b) and
        // b.copia(a) running at once cannot deadlock.
        std::lock_guard<std::mutex> trava(outro->mutex);
        c = outro->caminho ? duplica(outro->caminho) : nullptr;
        n = outro->nomeGrupo ? duplica(outro->nomeGrupo) : nullptr;
        porArquivo = outro->vendasPorArquivo;
    }
    {
        std::lock_guard<std::mutex> trava(mutex);
        free(caminho);
        free(nomeGrupo);
        caminho = c;
        nomeGrupo = n;
        vendasPorArquivo = porArquivo;
    }
    atualizar_lista();
}

// Compares the paths as text, as configured: two spellings of one folder are different, and a
// group without a path equals none.
int GrupoDocumentos::igual(GrupoDocumentos* outro) {
    if (!outro) return 0;
    return caminho && outro->caminho && strcmp(caminho, outro->caminho) == 0 ? 1 : 0;
}

Documento* GrupoDocumentos::primeiro_elemento(ContextoPesquisaGrupo* contexto) {
    {
        std::lock_guard<std::mutex> trava(mutex);
        // Without a context the position is the group's own cursor, so two such iterations at the
        // same time would disturb each other.
        if (contexto) contexto->indice = 0;
        else cursor = 0;
    }
    return proximo_elemento(contexto);
}

Documento* GrupoDocumentos::proximo_elemento(ContextoPesquisaGrupo* contexto) {
    std::lock_guard<std::mutex> trava(mutex);
    // A reference, so the increment below is kept for the next call. It is a plain index: if the
    // list changes in between, the iteration goes on at that number in the new list.
    int& posicao = contexto ? contexto->indice : cursor;
    if (posicao < 0 || posicao >= documentos->length()) return nullptr;
    Documento* d = (Documento*)documentos->peek(posicao++);
    return d ? d->copia() : nullptr;
}

void GrupoDocumentos::coleta_documentos(Fila* destino, std::unordered_set<std::string>& vistos) {
    if (!destino) return;
    std::lock_guard<std::mutex> trava(mutex);
    int n = documentos->length();
    // What an earlier root holds is gathered once; identical files of one
    // emission folder are each a sale.
    std::unordered_set<std::string> daqui;
    for (int i = 0; i < n; i++) {
        Documento* d = (Documento*)documentos->peek(i);
        char* h = d ? d->hash() : nullptr;
        if (!h || vistos.count(h)) continue;
        // With A in vistos and A, B, B in the folder, A is skipped; a normal group then gives one
        // B, an emission folder both.
        if (!daqui.insert(h).second && !vendasPorArquivo) continue;
        destino->put(d->copia());
    }
    // Merged only after the loop: added earlier, the first B would make the vistos test above drop
    // the second one in an emission folder.
    vistos.insert(daqui.begin(), daqui.end());
}

// Looks at the lock up to three times and returns 1 once this object has created the file, else 0.
// A missing or stale lock is taken at once; a fresh one, or a busy guard, costs a wait and another
// look.
int GrupoDocumentos::travarDiretorio() {
    std::string pasta = pastaExpandida();
    std::string trava = pasta + "/" + ARQUIVO_TRAVA;
    Logger.loga(Log::APP, Log::INFO, 2, "travarDiretorio %s", trava.c_str());
    if (pasta.empty()) return 0;

    int guarda = abreGuarda(pasta);
    if (guarda < 0 && errno != ENOENT) avisaSemGuarda(pasta, errno);
    int tentativas = 3;
    for (;;) {
        bool guardado = false;
        bool ocupado = false;
        if (guarda >= 0) {
            // LOCK_NB keeps this from blocking: a busy guard uses up one of the tries instead of
            // waiting without limit.
            if (discoAtual()->trava(guarda, LOCK_EX | LOCK_NB) == 0) {
                guardado = true;
            } else if (errno == EWOULDBLOCK || errno == EINTR) {
                // Another process is checking or taking the lock right now.
                ocupado = true;
            } else {
                avisaSemGuarda(pasta, errno);
                close(guarda);
                // From here on it works without a guard. The exclusive creation still lets just
                // one process win a free lock; only the takeover of a stale one is given up.
                guarda = -1;
            }
        }
        if (!ocupado) {
            struct stat st;
            bool livre = false;
            if (lstat(trava.c_str(), &st) != 0) {
                livre = errno == ENOENT;
                if (!livre) {
                    Logger.loga(Log::APP, Log::ERRO, 0, "travarDiretorio - não existe arquivo %s", trava.c_str());
                    break;
                }
            } else if (!S_ISREG(st.st_mode)) {
                Logger.loga(Log::APP, Log::ERRO, 0, "travarDiretorio - %s nao e um arquivo", trava.c_str());
                break;
            } else if (travaVencida(trava, st)) {
                if (!guardado) {
                    // Without a working guard two processes could both
                    // take it over: it is left, and the log says why.
                    Logger.loga(Log::APP, Log::ERRO, 0,
                                "travarDiretorio - trava vencida mantida em %s: flock indisponivel na pasta",
                                trava.c_str());
                    break;
                }
                etapaPendentes("trava_vencida");
                // The result is not needed: if the file is still there, the exclusive creation
                // below finds the name taken and the call returns 0.
                discoAtual()->apaga(trava.c_str());
                livre = true;
            }
            if (livre) {
                std::string texto = textoTrava(agoraSegundos());
                struct stat criado;
                int r = criaArquivoExclusivo(pasta, ARQUIVO_TRAVA, texto.data(), texto.size(), false, &criado);
                int fd = r == 1 ? open(trava.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
                // Closing the guard also drops its flock. By now the creation has settled who
                // holds the folder.
                if (guarda >= 0) close(guarda);
                if (r == 1) {
                    struct stat aberto;
                    // The open went by name, so device and inode are compared with those of the
                    // file just created; a descriptor of some other file is not kept.
                    if (fd >= 0 && (fstat(fd, &aberto) != 0 || aberto.st_ino != criado.st_ino ||
                                    aberto.st_dev != criado.st_dev)) {
                        close(fd);
                        fd = -1;
                    }
                    if (travaDescritor >= 0) close(travaDescritor);
                    travaDescritor = fd;
                    travado = 1;
                    etapaPendentes("travado");
                    return 1;
                }
                if (r < 0) Logger.loga(Log::APP, Log::ERRO, 0, "travarDiretorio - não existe arquivo %s", trava.c_str());
                return 0;
            }
        }
        // Released before the sleep, because destravarDiretorio waits for this guard and the
        // holder could otherwise not give the folder back meanwhile.
        if (guardado) discoAtual()->trava(guarda, LOCK_UN);
        // Fresh lock (or one being taken): wait and look again.
        tentativas--;
        // Sleeps after the third look too, so a folder that stays locked takes about 3 s to answer
        // 0.
        dormeMS(1000);
        if (tentativas <= 0) break;
    }
    if (guarda >= 0) close(guarda);
    return 0;
}

// A group that holds nothing gets 1, so an extra call does no harm.
int GrupoDocumentos::destravarDiretorio() {
    if (travado <= 0) return 1;
    std::string pasta = pastaExpandida();
    std::string trava = pasta + "/" + ARQUIVO_TRAVA;
    Logger.loga(Log::APP, Log::INFO, 2, "destravarDiretorio %s", trava.c_str());
    int guarda = abreGuarda(pasta);
    // Blocks here, unlike travarDiretorio, so that the comparison and the deletion below do not
    // overlap another process's takeover. If the flock fails, the release goes on without the
    // guard.
    if (guarda >= 0 && discoAtual()->trava(guarda, LOCK_EX) != 0) {
        close(guarda);
        guarda = -1;
    }
    int r = 1;
    struct stat st, nosso;
    // Only the file this object made: after a pass longer than the lock's
    // validity another process may hold a lock of its own here.
    if (travaDescritor >= 0 && fstat(travaDescritor, &nosso) == 0 && lstat(trava.c_str(), &st) == 0 &&
        st.st_dev == nosso.st_dev && st.st_ino == nosso.st_ino) {
        // On failure travado and the descriptor stay as they are, so the call can be repeated and
        // still recognise its own file.
        if (discoAtual()->apaga(trava.c_str()) != 0) r = 0;
    }
    if (guarda >= 0) close(guarda);
    if (r == 1) {
        travado = 0;
        if (travaDescritor >= 0) close(travaDescritor);
        travaDescritor = -1;
    }
    return r;
}

// Like indice_documento, matches any name that contains nome, and deletes only the first one
// found.
int GrupoDocumentos::remover_documento(char* nome) {
    if (!nome) return -1;
    std::lock_guard<std::mutex> trava(mutex);
    int n = documentos->length();
    for (int i = 0; i < n; i++) {
        Documento* d = (Documento*)documentos->peek(i);
        if (d && d->nomeArquivo() && strstr(d->nomeArquivo(), nome)) {
            documentos->remove(i);
            d->apagar();
            delete d;
            return 0;
        }
    }
    return -1;
}

// Empties the list whatever the renames give; a file that could not be moved reappears with the
// next listing.
int GrupoDocumentos::mover_documentos(char* pasta) {
    if (!pasta) return -1;
    std::lock_guard<std::mutex> trava(mutex);
    std::string destino = expandePendentes(pasta);
    while (Documento* d = (Documento*)documentos->get()) {
        std::string de = expandePendentes(d->caminhoArquivo());
        std::string para = destino + "/" + d->nomeArquivo();
        if (discoAtual()->renomeia(de.c_str(), para.c_str()) == 0) sincronizaDiretorioPendentes(destino);
        delete d;
    }
    return 0;
}

// Works from the inside out: listed documents, configuration entries, subgroups, and the folder
// last, once its content has been dealt with.
void GrupoDocumentos::apagar_grupo() {
    std::lock_guard<std::mutex> trava(mutex);
    while (Documento* d = (Documento*)documentos->get()) {
        d->apagar();
        delete d;
    }
    std::string pasta = pastaExpandida();
    contexto_diretorio ctx;
    le_diretorio(&ctx, caminho);
    while (char* entrada = entrada_diretorio(&ctx)) {
        // The guard file of the folder lock goes here too, as its name holds ".cfg".
        if (identificar_entrada(entrada) != ENTRADA_CONFIGURACAO) continue;
        std::string c = pasta + "/" + entrada;
        struct stat st;
        if (lstat(c.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // The work subfolder: only temporaries inside.
            if (DIR* d = opendir(c.c_str())) {
                while (struct dirent* e = readdir(d))
                    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                        discoAtual()->apaga((c + "/" + e->d_name).c_str());
                closedir(d);
            }
            discoAtual()->apagaPasta(c.c_str());
        } else {
            discoAtual()->apaga(c.c_str());
        }
    }
    finaliza_contexto_diretorio(&ctx);
    while (GrupoDocumentos* g = (GrupoDocumentos*)subgrupos->get()) {
        // Takes the subgroup's mutex while this one is held. The order is always parent before
        // child, here as in toString and the listing.
        g->apagar_grupo();
        delete g;
    }
    if (!pasta.empty()) discoAtual()->apagaPasta(pasta.c_str());
}

void GrupoDocumentos::toString() {
    std::lock_guard<std::mutex> trava(mutex);
    printf("<> %s\n", caminho ? caminho : "");
    int n = documentos->length();
    for (int i = 0; i < n; i++)
        if (Documento* d = (Documento*)documentos->peek(i)) d->toString();
    n = subgrupos->length();
    for (int i = 0; i < n; i++)
        if (GrupoDocumentos* g = (GrupoDocumentos*)subgrupos->peek(i)) g->toString();
}
