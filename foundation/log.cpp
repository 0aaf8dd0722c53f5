#include "foundation/log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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
void escreveTudo(int descritor, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(descritor, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= (size_t)w;
    }
}

}  // namespace

Log& LoggerGlobal() {
    // Never destroyed: threads and static destructors may still log while the
    // process ends.
    static Log* log = new Log();
    return *log;
}

Log::Log()
    : nivel(2), dias(30), registro(1), iniciado(0), geracaoDiretorios(0), segundoVerificado(0), arquivo(-1) {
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
    if (dataArquivo[0] == 0 || strncmp(dataArquivo, data, 8) != 0) {
        snprintf(dataArquivo, sizeof(dataArquivo), "%s", data);
        fechaArquivo();   // the mutex is already held: no second lock
        excluiArquivosAntigos();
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
    TravaMutex trava(&mutex);
    // The line is made in the log's own buffer, which keeps its size: a long
    // document is formatted in one pass (a first try into a buffer too small
    // costs far more than the text itself).
    try {
        if (linha.size() < 4096) linha.resize(4096);
    } catch (...) {
        va_end(args);
        return;
    }
    memcpy(&linha[0], cabecalho, c);
    va_list copia;
    va_copy(copia, args);
    int n = vsnprintf(&linha[c], linha.size() - c, formato, copia);
    va_end(copia);
    bool ok = n >= 0;
    if (ok && c + (size_t)n + 2 >= linha.size()) {
        try {
            linha.resize(c + (size_t)n + 3);
            vsnprintf(&linha[c], (size_t)n + 1, formato, args);
        } catch (...) {
            ok = false;
        }
    }
    va_end(args);
    if (!ok) return;
    const size_t tamanho = c + (size_t)n;
    linha[tamanho] = '\r';
    linha[tamanho + 1] = '\n';

    BuscaNomeArquivoLog();
    // Lines carry whole documents (names, CPF): the file is its owner's only.
    if (arquivo < 0 && caminho[0]) arquivo = open(caminho, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (arquivo >= 0) escreveTudo(arquivo, linha.data(), tamanho + 2);
    // Only a usual line's room is kept.
    if (linha.size() > LINHA_GUARDADA) std::string().swap(linha);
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
