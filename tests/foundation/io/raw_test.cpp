#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ambiente_teste.h"
#include "foundation/io/driver_io_printer_raw.h"

namespace {

const unsigned char* bytes(const char* s) {
    return (const unsigned char*)s;
}

}  // namespace

class TransporteRAW : public TesteComDiretorio {
protected:
    std::unique_ptr<DriverIOPrinterRAW> abre(const std::string& caminho) {
        return std::unique_ptr<DriverIOPrinterRAW>(new DriverIOPrinterRAW(("IMPRESSORA:" + caminho).c_str()));
    }
    std::string fifo() {
        std::string f = raiz + "fila";
        EXPECT_EQ(0, mkfifo(f.c_str(), 0600));
        return f;
    }
};

TEST_F(TransporteRAW, ArquivoDeSpoolGuardaTodasAsEscritas) {
    std::string spool = raiz + "spool";
    escreverArquivo(spool, "antes|");
    auto t = abre(spool);
    EXPECT_EQ(1, t->Detecta());
    EXPECT_EQ(6, t->EscreveString(bytes("linha1"), 6));
    EXPECT_EQ(7, t->EscreveString(bytes("|linha2"), 7));
    EXPECT_EQ("antes|linha1|linha2", lerArquivo(spool));
}

TEST_F(TransporteRAW, CaminhoAusenteNaoCriaNada) {
    std::string ausente = raiz + "nao_existe";
    auto t = abre(ausente);
    EXPECT_EQ(0, t->Detecta());
    EXPECT_EQ(0, t->EscreveString(bytes("x"), 1));
    EXPECT_FALSE(existe(ausente));
}

TEST_F(TransporteRAW, SemCaminhoOuSemBytesNadaSai) {
    std::string spool = raiz + "spool";
    escreverArquivo(spool, "");
    std::unique_ptr<DriverIOPrinterRAW> semCaminho(new DriverIOPrinterRAW("MODELO:X|IMPRESSORA:" ));
    EXPECT_EQ(0, semCaminho->Detecta());
    EXPECT_EQ(0, semCaminho->EscreveString(bytes("x"), 1));
    auto t = abre(spool);
    EXPECT_EQ(0, t->EscreveString(bytes("x"), 0));
    EXPECT_EQ(0, t->EscreveString(nullptr, 1));
    EXPECT_EQ("", lerArquivo(spool));
    EXPECT_EQ(nullptr, t->getBufferRX());
}

TEST_F(TransporteRAW, ConfiguraTrocaOCaminhoERecusaCaminhoLongoDemais) {
    std::string a = raiz + "a", b = raiz + "b";
    escreverArquivo(a, "");
    escreverArquivo(b, "");
    auto t = abre(a);
    EXPECT_EQ(1, t->Configura(("IMPRESSORA:" + b).c_str()));
    EXPECT_EQ(1, t->EscreveString(bytes("b"), 1));
    // Cutting the path would name another file: the old one stays.
    std::string longo = raiz + std::string(200, 'c');
    EXPECT_EQ(0, t->Configura(("IMPRESSORA:" + longo).c_str()));
    EXPECT_EQ(b, t->impressora());
    EXPECT_EQ("", lerArquivo(a));
    EXPECT_EQ("b", lerArquivo(b));
}

TEST_F(TransporteRAW, FifoSemLeitorEAusenteSemPendurar) {
    auto t = abre(fifo());
    EXPECT_EQ(0, t->Detecta());
    EXPECT_EQ(0, t->EscreveString(bytes("abc"), 3));
}

TEST_F(TransporteRAW, FifoComLeitorRecebeOsBytes) {
    std::string f = fifo();
    int leitor = open(f.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(leitor, 0);
    auto t = abre(f);
    EXPECT_EQ(1, t->Detecta());
    EXPECT_EQ(3, t->EscreveString(bytes("abc"), 3));
    char lido[8] = {0};
    EXPECT_EQ(3, read(leitor, lido, sizeof lido));
    EXPECT_STREQ("abc", lido);
    close(leitor);
}

TEST_F(TransporteRAW, LeitorQueSaiDaMenosUmEOProcessoSegue) {
    std::string f = fifo();
    int leitor = open(f.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(leitor, 0);
    // A full pipe holds the transport's write until the reader leaves.
    int enche = open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(enche, 0);
    fcntl(enche, F_SETPIPE_SZ, 4096);
    char bloco[512];
    memset(bloco, 'z', sizeof bloco);
    while (write(enche, bloco, sizeof bloco) > 0) {
    }
    ASSERT_EQ(EAGAIN, errno);

    // The reader leaves once the transport has opened the FIFO.
    int in = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, f.c_str(), IN_OPEN), 0);
    std::thread sai([&] {
        char ev[sizeof(struct inotify_event) + 256];
        (void)!read(in, ev, sizeof ev);
        close(leitor);
    });

    auto t = abre(f);
    EXPECT_EQ(-1, t->EscreveString(bytes("perdido"), 7));
    sai.join();
    sigset_t pendentes;
    sigpending(&pendentes);
    EXPECT_EQ(0, sigismember(&pendentes, SIGPIPE));
    close(enche);
    close(in);
}
