#include "foundation/log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>

#include "foundation/ambiente.h"
#include "foundation/arquivos.h"
#include "foundation/datahora.h"
#include "foundation/fila.h"
#include "foundation/fonte_parametros.h"
#include "foundation/texto.h"
#include "foundation/threads.h"

const char* const Log::prefixo = "kovrenafrmwrk";
const char* const Log::sufixo = ".log";
const char* const Log::tipos[2] = {"erro", "info"};
const char* const Log::autores[8] = {"APP", "ACS", "SAT", "SAC", "SSE", "SSA", "GER", "POS"};
const char* const Log::dir = "$BASEDIR";

namespace {

// Room of the line buffer that stays between lines.
const size_t LINHA_GUARDADA = 1u << 20;
// The sizes the settings may give, in MB (1 TB).
const long MEGABYTES_MAXIMO = 1048576;

// The thread id of the line, asked of the kernel once per thread: a forked
// child (whose one thread keeps the parent's copy) asks again.
unsigned int idThread() {
    static thread_local unsigned int id = 0;
    static thread_local unsigned int geracao = 0;
    const unsigned int atual = geracaoFork() + 1;
    if (geracao != atual) {
        id = (unsigned int)GetThreadID();
        geracao = atual;
    }
    return id;
}

char* digitos(char* p, int valor, int casas) {
    for (int k = casas - 1; k >= 0; k--) {
        p[k] = (char)('0' + valor % 10);
        valor /= 10;
    }
    return p + casas;
}

// localtime_r takes glibc's time-zone lock and searches the zone's
// transitions; lines come many to a second, so each thread keeps its last
// second's local time. A zone change shows from the next second.
bool horaLocal(time_t segundos, struct tm* local) {
    static thread_local bool guardada = false;
    static thread_local time_t segundoGuardado;
    static thread_local struct tm horaGuardada;
    if (guardada && segundos == segundoGuardado) {
        *local = horaGuardada;
        return true;
    }
    if (!localtime_r(&segundos, local)) return false;
    segundoGuardado = segundos;
    horaGuardada = *local;
    guardada = true;
    return true;
}

// "yyyymmdd hh:mm:ss:mmm|<thread id in hex>|<type>|", as
// "%s|%x|%s|" of strftime's "%Y%m%d %H:%M:%S" and ":%03d" gave it, written
// by hand for the usual instants. Returns its length.
size_t cabecalhoLinha(char* saida, size_t espaco, int64_t ms, unsigned int id, const char* tipo) {
    time_t segundos = (time_t)(ms / 1000);
    struct tm local;
    const bool temData = horaLocal(segundos, &local);
    const int ano = temData ? local.tm_year + 1900 : 0;
    if (temData && ms >= 0 && ano >= 1000 && ano <= 9999 && espaco >= 64) {
        char* p = saida;
        p = digitos(p, ano, 4);
        p = digitos(p, local.tm_mon + 1, 2);
        p = digitos(p, local.tm_mday, 2);
        *p++ = ' ';
        p = digitos(p, local.tm_hour, 2);
        *p++ = ':';
        p = digitos(p, local.tm_min, 2);
        *p++ = ':';
        p = digitos(p, local.tm_sec, 2);
        *p++ = ':';
        p = digitos(p, (int)(ms % 1000), 3);
        *p++ = '|';
        char hex[8];
        int h = 0;
        do {
            hex[h++] = "0123456789abcdef"[id & 0xf];
            id >>= 4;
        } while (id);
        while (h > 0) *p++ = hex[--h];
        *p++ = '|';
        size_t t = strlen(tipo);
        memcpy(p, tipo, t);
        p += t;
        *p++ = '|';
        return (size_t)(p - saida);
    }
    char quando[64] = "";
    if (temData) {
        char base[40];
        strftime(base, sizeof(base), "%Y%m%d %H:%M:%S", &local);
        snprintf(quando, sizeof(quando), "%s:%03d", base, (int)(ms % 1000));
    }
    int c = snprintf(saida, espaco, "%s|%x|%s|", quando, id, tipo);
    if (c < 0) return 0;
    return (size_t)c >= espaco ? espaco - 1 : (size_t)c;
}

// The whole line in one call, so lines of other threads and processes
// appending to the same file never land inside it.
// False when it could not (errno tells why).
bool escreveTudo(int descritor, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(descritor, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// A day's file is cut into parts of an eighth of the bound, so the oldest
// part can go while the day goes on.
unsigned long long tamanhoParte(unsigned long long limite) {
    return std::max(limite / 8, 4096ULL);
}

struct ArquivoLog {
    std::string nome;
    unsigned long data;    // yyyymmdd
    unsigned long parte;   // ULONG_MAX: the day's file without a part, its last
    unsigned long long tamanho;
};

// The log's own files in pasta (the prefix, a date, "-<part>" or nothing,
// the suffix; regular files only), oldest first.
std::vector<ArquivoLog> arquivosDoLog(const std::string& pasta) {
    std::vector<ArquivoLog> r;
    Fila* lista = le_diretorio(pasta.c_str());
    const size_t lp = strlen(Log::prefixo);
    const size_t ls = strlen(Log::sufixo);
    for (int i = 0; i < lista->length(); i++) {
        const char* nome = (const char*)lista->peek(i);
        if (!nome || strncmp(nome, Log::prefixo, lp) != 0) continue;
        const char* p = nome + lp;
        unsigned long data = 0;
        int k = 0;
        for (; k < 8 && p[k] >= '0' && p[k] <= '9'; k++) data = data * 10 + (unsigned long)(p[k] - '0');
        if (k < 8) continue;
        p += 8;
        unsigned long parte = ULONG_MAX;
        if (*p == '-') {
            p++;
            if (*p < '0' || *p > '9') continue;
            parte = 0;
            while (*p >= '0' && *p <= '9' && parte < 100000000UL) parte = parte * 10 + (unsigned long)(*p++ - '0');
        }
        if (strcmp(p, Log::sufixo) != 0 || strlen(p) != ls) continue;
        struct stat st;
        if (lstat((pasta + nome).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        r.push_back({nome, data, parte, (unsigned long long)st.st_size});
    }
    ApagaListaGenerica(lista);
    std::sort(r.begin(), r.end(), [](const ArquivoLog& a, const ArquivoLog& b) {
        if (a.data != b.data) return a.data < b.data;
        if (a.parte != b.parte) return a.parte < b.parte;
        return a.nome < b.nome;
    });
    return r;
}

}  // namespace

Log& LoggerGlobal() {
    // Never destroyed: threads and static destructors may still log while the
    // process ends.
    static Log* log = new Log();
    return *log;
}

Log::Log()
    : nivel(2),
      dias(30),
      registro(1),
      iniciado(0),
      geracaoDiretorios(0),
      segundoVerificado(0),
      arquivo(-1),
      limite(TAMANHO_MAXIMO_PADRAO),
      espacoMinimo(ESPACO_MINIMO_PADRAO),
      tamanhoArquivo(0),
      verificarEm(0),
      segundoEspaco(0),
      abaixoDoMinimo(false),
      suspenso(false) {
    CriaMutex(&mutex);
    caminho[0] = 0;
    pasta[0] = 0;
    dataArquivo[0] = 0;
}

Log::~Log() {
    FinalizarMutex(&mutex);
}

void Log::fechaArquivo() {
    if (arquivo >= 0) {
        close(arquivo);
        arquivo = -1;
    }
}

void Log::abreArquivo() {
    // Lines carry whole documents (names, CPF): the file is its owner's only.
    arquivo = open(caminho, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (arquivo < 0) return;
    struct stat st;
    tamanhoArquivo = fstat(arquivo, &st) == 0 ? (unsigned long long)st.st_size : 0;
    const unsigned long long parte = tamanhoParte(limite);
    verificarEm = std::min(parte, tamanhoArquivo + std::max(parte / 16, 1ULL));
}

std::string Log::pastaDoLog() const {
    const char* base = diretorio_base_padrao();
    if (!base) return std::string();
    std::string d = base;
    if (pasta[0]) d += std::string(pasta) + "/";
    return d;
}

void Log::verificaParte() {
    if (arquivo < 0) return;
    struct stat aberto, nomeado;
    if (fstat(arquivo, &aberto) != 0) return;
    if (stat(caminho, &nomeado) != 0 || nomeado.st_ino != aberto.st_ino || nomeado.st_dev != aberto.st_dev) {
        // Another process made it a part: the next line goes to the day's file.
        fechaArquivo();
        return;
    }
    const unsigned long long parte = tamanhoParte(limite);
    tamanhoArquivo = (unsigned long long)aberto.st_size;
    if (tamanhoArquivo < parte) {
        // Other processes may append too: their lines are counted at the next look.
        verificarEm = std::min(parte, tamanhoArquivo + std::max(parte / 16, 1ULL));
        return;
    }
    const std::string dir = pastaDoLog();
    if (dir.empty()) return;
    unsigned long maior = 0;
    const unsigned long hoje = strtoul(dataArquivo, nullptr, 10);
    for (const ArquivoLog& a : arquivosDoLog(dir))
        if (a.data == hoje && a.parte != ULONG_MAX) maior = std::max(maior, a.parte);
    // A link never replaces a part another process made meanwhile.
    for (unsigned long n = maior + 1; n < maior + 100; n++) {
        const std::string nome = dir + prefixo + dataArquivo + "-" + std::to_string(n) + sufixo;
        if (link(caminho, nome.c_str()) == 0) {
            unlink(caminho);
            break;
        }
        if (errno == EEXIST) continue;
        // A file system without links: renamed when the name is free.
        struct stat st;
        if (lstat(nome.c_str(), &st) != 0 && errno == ENOENT) rename(caminho, nome.c_str());
        break;
    }
    fechaArquivo();
    limitaTamanho();
}

void Log::limitaTamanho() {
    const std::string dir = pastaDoLog();
    if (dir.empty()) return;
    const unsigned long long maximo = limite;
    const unsigned long long parte = tamanhoParte(maximo);
    const char* barra = strrchr(caminho, '/');
    const std::string atual = barra ? barra + 1 : "";
    std::vector<ArquivoLog> arquivos = arquivosDoLog(dir);
    unsigned long long outros = 0;
    for (const ArquivoLog& a : arquivos)
        if (a.nome != atual) outros += a.tamanho;
    // Room for the file being written to grow to a whole part.
    for (const ArquivoLog& a : arquivos) {
        if (outros + parte <= maximo) break;
        if (a.nome == atual) continue;
        if (unlink((dir + a.nome).c_str()) == 0 || errno == ENOENT) outros -= a.tamanho;
    }
}

unsigned long long Log::apagaMaisAntigos(unsigned long long bytes) {
    const std::string dir = pastaDoLog();
    if (dir.empty()) return 0;
    const char* barra = strrchr(caminho, '/');
    const std::string atual = barra ? barra + 1 : "";
    unsigned long long liberados = 0;
    for (const ArquivoLog& a : arquivosDoLog(dir)) {
        if (liberados >= bytes) break;
        if (a.nome == atual) continue;
        if (unlink((dir + a.nome).c_str()) == 0) liberados += a.tamanho;
    }
    return liberados;
}

void Log::escreveLinhaPropria(int tipo, const std::string& mensagem) {
    if (!caminho[0]) return;
    if (arquivo < 0) abreArquivo();
    if (arquivo < 0) return;
    char cabecalho[128];
    const size_t c = cabecalhoLinha(cabecalho, sizeof(cabecalho), agoraMilissegundos(), idThread(), tipos[tipo]);
    const std::string l = std::string(cabecalho, c) + mensagem + "\r\n";
    if (escreveTudo(arquivo, l.data(), l.size())) tamanhoArquivo += l.size();
}

bool Log::faltouEspaco(unsigned long long deficit) {
    const bool novo = !abaixoDoMinimo;
    abaixoDoMinimo = true;
    if (apagaMaisAntigos(deficit) >= deficit) return novo;
    if (!suspenso) {
        const char* base = diretorio_base_padrao();
        char m[1200];
        snprintf(m, sizeof(m), "Log - espaco livre em %s abaixo do minimo de %llu MB: log suspenso ate haver espaco",
                 base ? base : "", espacoMinimo.load() >> 20);
        escreveLinhaPropria(ERRO, m);
        suspenso = true;
    }
    return novo;
}

bool Log::verificaEspaco() {
    const unsigned long long minimo = espacoMinimo;
    const char* base = diretorio_base_padrao();
    unsigned long long livre = 0;
    if (minimo == 0 || !base || !ambienteAtual()->espacoLivre(base, &livre) || livre >= minimo) {
        abaixoDoMinimo = false;
        if (suspenso) {
            suspenso = false;
            escreveLinhaPropria(INFO, std::string("Log - espaco livre em ") + (base ? base : "") +
                                          " de volta acima do minimo: log retomado");
        }
        return false;
    }
    return faltouEspaco(minimo - livre);
}

void Log::inicia() {
    TravaMutex trava(&mutex);
    if (iniciado) return;
    iniciado = 1;
    fechaArquivo();
}

void Log::restaura() {
    TravaMutex trava(&mutex);
    iniciado = 0;
    nivel = 2;
    dias = 30;
    registro = 1;
    limite = TAMANHO_MAXIMO_PADRAO;
    espacoMinimo = ESPACO_MINIMO_PADRAO;
    avisoEspaco = nullptr;
    abaixoDoMinimo = false;
    suspenso = false;
    segundoEspaco = 0;
    fechaArquivo();
    caminho[0] = 0;
    pasta[0] = 0;
    dataArquivo[0] = 0;
}

const char* Log::pastaAtual() const {
    static thread_local char copia[sizeof(pasta)];
    TravaMutex trava(&mutex);
    memcpy(copia, pasta, sizeof(copia));
    return copia;
}

const char* Log::caminhoAtual() const {
    static thread_local char copia[sizeof(caminho)];
    TravaMutex trava(&mutex);
    memcpy(copia, caminho, sizeof(copia));
    return copia;
}

void Log::configura(FonteParametros* configuracao) {
    if (!configuracao) return;
    if (configuracao->ParametroExiste("LOG_NIVEL")) {
        long v = configuracao->ParametroValorNum("LOG_NIVEL", 2);
        configuraNivel(v < 0 ? 11u : (unsigned int)(v > 1000 ? 1000 : v));
    }
    if (configuracao->ParametroExiste("LOG_REGISTRO")) {
        long v = configuracao->ParametroValorNum("LOG_REGISTRO", 0);
        configuraRegistro(v > 0 ? 1 : v < 0 ? -1 : 0);
    }
    if (configuracao->ParametroExiste("LOG_DIRETORIO")) {
        char* v = configuracao->ParametroValorStr("LOG_DIRETORIO");
        configuraPasta(v ? v : const_cast<char*>(""));
        free(v);
    }
    if (configuracao->ParametroExiste("LOG_DIAS")) {
        long v = configuracao->ParametroValorNum("LOG_DIAS", 30);
        configuraDias(v < 0 ? 366u : (unsigned int)(v > 100000 ? 100000 : v));
    }
    if (configuracao->ParametroExiste("LOG_TAMANHO_MAXIMO_MB")) {
        long v = configuracao->ParametroValorNum("LOG_TAMANHO_MAXIMO_MB", 0);
        configuraTamanhoMaximo(v >= 1 && v <= MEGABYTES_MAXIMO ? (unsigned long long)v << 20 : 0);
    }
    if (configuracao->ParametroExiste("LOG_ESPACO_LIVRE_MB")) {
        long v = configuracao->ParametroValorNum("LOG_ESPACO_LIVRE_MB", 0);
        configuraEspacoMinimo(v >= 0 && v <= MEGABYTES_MAXIMO ? (unsigned long long)v << 20 : ESPACO_MINIMO_PADRAO);
    }
}

void Log::configuraTamanhoMaximo(unsigned long long bytes) {
    limite = bytes ? bytes : TAMANHO_MAXIMO_PADRAO;
}

void Log::configuraEspacoMinimo(unsigned long long bytes) {
    espacoMinimo = bytes;
}

void Log::configuraNivel(unsigned int n) {
    nivel = n <= 10 ? n : 2;
}

void Log::configuraRegistro(int r) {
    if (r > 0) registro = 1;
    else if (r < 0) registro = 0;
}

void Log::configuraDias(unsigned int d) {
    dias = d < 366 ? d : 30;
}

void Log::configuraPasta(char* p) {
    std::string nova;
    if (p) {
        size_t l = strlen(p);
        while (l > 0 && (p[l - 1] == '\\' || p[l - 1] == '/')) l--;
        p[l] = 0;
        nova.assign(p, l);
    }
    if (!nova.empty()) {
        const char* base = diretorio_base_padrao();
        std::string completo = std::string(base ? base : "") + nova + "/";
        cria_diretorio(completo.c_str());
    }
    TravaMutex trava(&mutex);
    if (nova != pasta) {
        // The next line goes to the new folder, not to the file still open.
        fechaArquivo();
        dataArquivo[0] = 0;
    }
    snprintf(pasta, sizeof(pasta), "%s", nova.c_str());
}

void Log::sincroniza() {
    TravaMutex trava(&mutex);
    fechaArquivo();
}

void Log::BuscaNomeArquivoLog() {
    // The counter is read before the directory: a change in between shows
    // at the next line.
    unsigned long geracao = diretorios().geracao();
    time_t agora = agoraSegundos();
    if (geracao == geracaoDiretorios && agora == segundoVerificado && dataArquivo[0]) return;
    segundoVerificado = agora;
    DataHora hoje;
    LeDataHoraSegundos(&hoje, agora);
    char data[16];
    snprintf(data, sizeof(data), "%04d%02d%02d", hoje.data.ano, hoje.data.mes, hoje.data.dia);
    if (geracao != geracaoDiretorios) {
        // The open file (if any) belongs to the old base directory; the new
        // folder gets its purge with its first line.
        geracaoDiretorios = geracao;
        fechaArquivo();
        dataArquivo[0] = 0;
    }
    bool novoDia = false;
    if (dataArquivo[0] == 0 || strncmp(dataArquivo, data, 8) != 0) {
        snprintf(dataArquivo, sizeof(dataArquivo), "%s", data);
        fechaArquivo();   // the mutex is already held: no second lock
        excluiArquivosAntigos();
        novoDia = true;
    }
    const char* base = diretorio_base_padrao();
    if (!base) {
        // No base directory (before start-up): nowhere to write, rather than
        // the process's working directory.
        caminho[0] = 0;
        return;
    }
    int n;
    if (pasta[0]) n = snprintf(caminho, sizeof(caminho), "%s%s/%s%s%s", base, pasta, prefixo, dataArquivo, sufixo);
    else n = snprintf(caminho, sizeof(caminho), "%s%s%s%s", base, prefixo, dataArquivo, sufixo);
    // A base directory too long for the path buffer would give a cut name in
    // some other folder: write nothing instead.
    if (n < 0 || (size_t)n >= sizeof(caminho)) caminho[0] = 0;
    if (novoDia && caminho[0]) limitaTamanho();
}

// Runs under the log mutex: nothing here may log.
void Log::excluiArquivosAntigos() {
    DataHora hoje;
    LeDataHoraRelogio(&hoje);
    char hojeTexto[16];
    snprintf(hojeTexto, sizeof(hojeTexto), "%s", DataHoraToStrAAAAMMDD(&hoje));
    DataHora limite;
    memset(&limite, 0, sizeof(limite));
    StrParaDataHora(DataSomaDias(hojeTexto, -(int)dias), &limite);

    const char* base = diretorio_base_padrao();
    if (!base) return;
    std::string diretorio = base;
    if (pasta[0]) diretorio += std::string(pasta) + "/";
    Fila* lista = le_diretorio(diretorio.c_str());
    size_t lp = strlen(prefixo);
    for (int i = 0; i < lista->length(); i++) {
        const char* nome = (const char*)lista->peek(i);
        if (!nome || strncmp(nome, prefixo, lp) != 0 || strlen(nome) < lp + 8) continue;
        char dataNome[9];
        memcpy(dataNome, nome + lp, 8);
        dataNome[8] = 0;
        bool valida = true;
        for (int k = 0; k < 8; k++) valida = valida && dataNome[k] >= '0' && dataNome[k] <= '9';
        if (!valida) continue;
        DataHora d;
        memset(&d, 0, sizeof(d));
        StrParaDataHora(dataNome, &d);
        if (!ConsisteData(&d.data) || d.data.ano < 1900) continue;
        if (CompararDataHora(&d, &limite) == 1) unlink((diretorio + nome).c_str());
    }
    ApagaListaGenerica(lista);
}

bool Log::registra(int tipo, int nivelChamada) const {
    if (!iniciado || registro <= 0) return false;
    return tipo == ERRO || (int)nivel >= nivelChamada;
}

void Log::loga(int autor, int tipo, int nivelChamada, const char* formato, ...) {
    (void)autor;   // the module is not written to the line
    if (!formato || !registra(tipo, nivelChamada)) return;
    if (tipo != ERRO && tipo != INFO) tipo = INFO;

    char cabecalho[128];
    const size_t c = cabecalhoLinha(cabecalho, sizeof(cabecalho), agoraMilissegundos(), idThread(), tipos[tipo]);
    if (c == 0) return;

    va_list args;
    va_start(args, formato);
    const bool avisar = escreveLinha(cabecalho, c, formato, args);
    va_end(args);
    // Told outside the lock: the hook may log.
    AvisoEspaco aviso = avisar ? avisoEspaco.load() : nullptr;
    if (aviso) aviso(diretorio_base_padrao(), espacoMinimo.load());
}

bool Log::escreveLinha(const char* cabecalho, size_t c, const char* formato, va_list args) {
    TravaMutex trava(&mutex);
    // The line is made in the log's own buffer, which keeps its size: a long
    // document is formatted in one pass (a first try into a buffer too small
    // costs far more than the text itself).
    try {
        if (linha.size() < 4096) linha.resize(4096);
    } catch (...) {
        return false;
    }
    memcpy(&linha[0], cabecalho, c);
    va_list copia;
    va_copy(copia, args);
    int n = vsnprintf(&linha[c], linha.size() - c, formato, copia);
    va_end(copia);
    if (n < 0) return false;
    if (c + (size_t)n + 2 >= linha.size()) {
        try {
            linha.resize(c + (size_t)n + 3);
            vsnprintf(&linha[c], (size_t)n + 1, formato, args);
        } catch (...) {
            return false;
        }
    }
    const size_t tamanho = c + (size_t)n;
    linha[tamanho] = '\r';
    linha[tamanho + 1] = '\n';

    BuscaNomeArquivoLog();
    bool avisar = false;
    if (segundoVerificado != segundoEspaco) {
        segundoEspaco = segundoVerificado;
        avisar = verificaEspaco();
    }
    if (!suspenso) {
        if (arquivo < 0 && caminho[0]) abreArquivo();
        if (arquivo >= 0) {
            if (escreveTudo(arquivo, linha.data(), tamanho + 2)) {
                tamanhoArquivo += tamanho + 2;
                if (tamanhoArquivo >= verificarEm) verificaParte();
            } else if (errno == ENOSPC) {
                // The disk filled between two readings: the log gives way now.
                avisar = faltouEspaco(std::max(espacoMinimo.load(), 1ULL)) || avisar;
            }
        }
    }
    // Only a usual line's room is kept.
    if (linha.size() > LINHA_GUARDADA) std::string().swap(linha);
    return avisar;
}

unsigned long long GravaLogTotalSystemMemory() {
    long paginas = sysconf(_SC_PHYS_PAGES);
    long tamanho = sysconf(_SC_PAGE_SIZE);
    unsigned long long total = (paginas > 0 && tamanho > 0) ? (unsigned long long)paginas * (unsigned long long)tamanho : 0;
    Logger.loga(Log::GER, Log::INFO, 0, "pages*page_size=[%llu]", total);
    return total;
}

void GravaLogUsuarioLogado() {
    const char* usuario = getenv("USER");
    Logger.loga(Log::GER, Log::INFO, 0, "Usuario logado [%s]", usuario ? usuario : "");
}
